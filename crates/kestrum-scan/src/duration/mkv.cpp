/*
 * Reads two things out of a Matroska source: where its cover picture lies and how long it runs.
 * picture walks the attached files through src and loads only headers and short texts, so it
 * returns the type, place and size of the image and not its bytes. seconds loads the info element
 * whole and walks its children in memory. Neither keeps state between calls, and both return
 * nothing when they find no usable value.
 */
#include "kestrum_scan/duration/mkv.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

#include "duration/mkv_parts.hpp"
#include "kestrum_scan/duration/ebml.hpp"
#include "kestrum_sys/unicode.hpp"
#include "tags/bytes.hpp"

namespace kestrum_scan::duration::mkv {

namespace {

using parts::element_data;
using parts::id_info;
using parts::text;
using parts::text_cap;
using tags::bytes::sat_add;

constexpr std::uint32_t id_timecode_scale = 0x2AD7B1;
constexpr std::uint32_t id_duration = 0x4489;
constexpr std::uint32_t id_attachments = 0x1941A469;
constexpr std::uint32_t id_attached_file = 0x61A7;
constexpr std::uint32_t id_file_name = 0x466E;
constexpr std::uint32_t id_file_mime_type = 0x4660;
constexpr std::uint32_t id_file_data = 0x465C;

// Counts children of the attachments element whatever their id, since picture raises n for those
// it skips as well.
constexpr int attachment_limit = 64;
// Children of one attached file: a name, a type, a description, the data and a few ids.
constexpr int attached_child_limit = 256;

}  // namespace

std::optional<tags::Picture> picture(const tags::Src& src) {
    auto att = ebml::find(src, id_attachments);
    if (!att) return std::nullopt;
    const std::uint64_t end = sat_add(att->start, att->size);

    struct Candidate {
        tags::Picture pic;
        bool cover = false;
    };
    std::optional<Candidate> held;

    std::uint64_t pos = att->start;
    for (int n = 0; n < attachment_limit && pos < end; ++n) {
        // Twelve bytes hold the longest usual EBML header: an id of up to 4 bytes and a size of up
        // to 8.
        auto head = src.at(pos, 12);
        if (!head || head->empty()) return std::nullopt;
        auto h = ebml::header(*head, 0);
        if (!h || !h->known) return std::nullopt;
        const std::uint64_t data = sat_add(pos, h->length);
        const std::uint64_t data_end = sat_add(data, h->size);
        pos = data_end;
        if (h->id != id_attached_file || h->size == 0) continue;

        std::string name, mime;
        // Offset and size of the data. The offset has src.base added, unlike the positions given
        // to src.at and src.exact.
        std::optional<std::pair<std::uint64_t, std::uint64_t>> file_data;
        bool whole = true;
        std::uint64_t cpos = data;
        for (int k = 0; k < attached_child_limit && cpos < data_end; ++k) {
            auto chead = src.at(cpos, 12);
            std::optional<ebml::Header> ch;
            if (chead && !chead->empty()) ch = ebml::header(*chead, 0);
            if (!ch || !ch->known) {
                // Without this child's size the next one can't be located, so the attached file is
                // dropped even if its data was already seen.
                whole = false;
                break;
            }
            const std::uint64_t cdata = sat_add(cpos, ch->length);
            auto read_text = [&]() -> std::string {
                const std::uint64_t want = std::min<std::uint64_t>(ch->size, text_cap);
                auto b = src.exact(cdata, want);
                return b ? text(*b) : std::string();
            };
            if (ch->id == id_file_name)
                name = kestrum_sys::unicode::ascii_lower(read_text());
            else if (ch->id == id_file_mime_type)
                mime = read_text();
            else if (ch->id == id_file_data)
                file_data = {{src.base + cdata, ch->size}};
            cpos = sat_add(cdata, ch->size);
        }
        if (!whole || !file_data) continue;
        if (mime != "image/png" && mime != "image/jpeg" && mime != "image/webp") continue;
        const bool cover = name.size() >= 5 && name.starts_with("cover");
        // The first usable picture is held until the first one named as a cover replaces it: of
        // back.png, cover.jpg and cover2.jpg, cover.jpg wins.
        if (!held || (cover && !held->cover)) held = Candidate{{mime, file_data->first, file_data->second}, cover};
    }
    if (!held) return std::nullopt;
    return held->pic;
}

std::optional<std::uint32_t> seconds(const tags::Src& src) {
    auto info = element_data(src, id_info);
    if (!info) return std::nullopt;
    const std::string_view data = *info;
    // Nanoseconds per tick, used when the element holds no scale of its own.
    std::uint64_t scale = 1000000;
    std::optional<double> length;
    std::size_t pos = 0;
    while (pos < data.size()) {
        auto h = ebml::header(data, pos);
        if (!h || !h->known) return std::nullopt;
        const std::size_t start = pos + h->length;
        // Compared with the bytes left, since adding a 64-bit size to start could wrap round.
        if (h->size > data.size() - start) return std::nullopt;
        const std::string_view body = data.substr(start, static_cast<std::size_t>(h->size));
        pos = start + body.size();
        if (h->id == id_timecode_scale) {
            if (auto v = ebml::uint(body)) scale = *v;
        } else if (h->id == id_duration) {
            if (body.size() == 4) {
                auto bits = static_cast<std::uint32_t>(*ebml::uint(body));
                length = static_cast<double>(std::bit_cast<float>(bits));
            } else if (body.size() == 8) {
                length = std::bit_cast<double>(*ebml::uint(body));
            } else {
                // The last duration element decides, so one of another width cancels an earlier
                // value.
                length.reset();
            }
        }
    }
    if (!length) return std::nullopt;
    // Ticks times nanoseconds per tick: 215500 ticks at a scale of 1000000 are 215.5 seconds,
    // returned as 216.
    const double t = *length * static_cast<double>(scale) / 1e9;
    // Converting a double that doesn't fit the target type is undefined, so NaN, infinity and
    // negative values must go first. The upper bound leaves room for rounding: 4294967294.9
    // becomes 4294967295, which still fits.
    if (!std::isfinite(t) || t < 0 || t >= 4294967295.0) return std::nullopt;
    return static_cast<std::uint32_t>(std::round(t));
}

}  // namespace kestrum_scan::duration::mkv
