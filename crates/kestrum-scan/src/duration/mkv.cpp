#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "kestrum_scan/chapters/more.hpp"
#include "kestrum_scan/duration/ebml.hpp"
#include "kestrum_scan/duration/mkv.hpp"
#include "kestrum_scan/tags/mkv.hpp"
#include "kestrum_sys/unicode.hpp"
#include "tags/bytes.hpp"

namespace kestrum_scan {

namespace {

namespace ebml = duration::ebml;

constexpr std::uint32_t id_info = 0x1549A966;
constexpr std::uint32_t id_timecode_scale = 0x2AD7B1;
constexpr std::uint32_t id_duration = 0x4489;
constexpr std::uint32_t id_title = 0x7BA9;
constexpr std::uint32_t id_tags = 0x1254C367;
constexpr std::uint32_t id_tag = 0x7373;
constexpr std::uint32_t id_targets = 0x63C0;
constexpr std::uint32_t id_target_type_value = 0x68CA;
constexpr std::uint32_t id_tag_chapter_uid = 0x63C4;
constexpr std::uint32_t id_tag_track_uid = 0x63C5;
constexpr std::uint32_t id_tag_attachment_uid = 0x63C6;
constexpr std::uint32_t id_tag_edition_uid = 0x63C9;
constexpr std::uint32_t id_simple_tag = 0x67C8;
constexpr std::uint32_t id_tag_name = 0x45A3;
constexpr std::uint32_t id_tag_string = 0x4487;
constexpr std::uint32_t id_attachments = 0x1941A469;
constexpr std::uint32_t id_attached_file = 0x61A7;
constexpr std::uint32_t id_file_name = 0x466E;
constexpr std::uint32_t id_file_mime_type = 0x4660;
constexpr std::uint32_t id_file_data = 0x465C;
constexpr std::uint32_t id_chapters = 0x1043A770;
constexpr std::uint32_t id_edition_entry = 0x45B9;
constexpr std::uint32_t id_edition_flag_default = 0x45DB;
constexpr std::uint32_t id_chapter_atom = 0xB6;
constexpr std::uint32_t id_chapter_time_start = 0x91;
constexpr std::uint32_t id_chapter_flag_hidden = 0x98;
constexpr std::uint32_t id_chapter_display = 0x80;
constexpr std::uint32_t id_chap_string = 0x85;

constexpr std::size_t text_cap = 256;
constexpr int attachment_limit = 64;
// Children of one attached file: a name, a type, a description, the data and a few ids.
constexpr int attached_child_limit = 256;

std::optional<std::string> element_data(const tags::Src& src, std::uint32_t id) {
    auto r = ebml::find(src, id);
    if (!r) return std::nullopt;
    return src.at(r->start, r->size);
}

std::string text(std::string_view bytes, std::size_t cap = SIZE_MAX) {
    return kestrum_sys::unicode::lenient(bytes.substr(0, std::min(cap, bytes.size())));
}

bool flag_one(std::string_view bytes) {
    if (bytes.empty() || bytes.size() > 8) return false;
    return ebml::uint(bytes) == 1u;
}

using tags::bytes::ascii_upper;
using tags::bytes::sat_add;

}  // namespace

namespace duration::mkv {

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
        auto head = src.at(pos, 12);
        if (!head || head->empty()) return std::nullopt;
        auto h = ebml::header(*head, 0);
        if (!h || !h->known) return std::nullopt;
        const std::uint64_t data = sat_add(pos, h->length);
        const std::uint64_t data_end = sat_add(data, h->size);
        pos = data_end;
        if (h->id != id_attached_file || h->size == 0) continue;

        std::string name, mime;
        std::optional<std::pair<std::uint64_t, std::uint64_t>> file_data;
        bool whole = true;
        std::uint64_t cpos = data;
        for (int k = 0; k < attached_child_limit && cpos < data_end; ++k) {
            auto chead = src.at(cpos, 12);
            std::optional<ebml::Header> ch;
            if (chead && !chead->empty()) ch = ebml::header(*chead, 0);
            if (!ch || !ch->known) {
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
        if (!held || (cover && !held->cover)) held = Candidate{{mime, file_data->first, file_data->second}, cover};
    }
    if (!held) return std::nullopt;
    return held->pic;
}

std::optional<std::uint32_t> seconds(const tags::Src& src) {
    auto info = element_data(src, id_info);
    if (!info) return std::nullopt;
    const std::string_view data = *info;
    std::uint64_t scale = 1000000;
    std::optional<double> length;
    std::size_t pos = 0;
    while (pos < data.size()) {
        auto h = ebml::header(data, pos);
        if (!h || !h->known) return std::nullopt;
        const std::size_t start = pos + h->length;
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
                length.reset();
            }
        }
    }
    if (!length) return std::nullopt;
    const double t = *length * static_cast<double>(scale) / 1e9;
    if (!std::isfinite(t) || t < 0 || t >= 4294967295.0) return std::nullopt;
    return static_cast<std::uint32_t>(std::round(t));
}

}  // namespace duration::mkv

namespace tags::mkv {

std::optional<Tags> read(const Src& src) {
    Tags out;
    struct Simple {
        std::uint64_t level;
        std::string name, value;
    };
    std::vector<Simple> simple;
    if (auto data = element_data(src, id_tags)) {
        for (const auto& tag : ebml::kids(*data)) {
            if (tag.id != id_tag) continue;
            std::uint64_t level = 50;
            bool dropped = false;
            std::vector<std::pair<std::string, std::string>> found;
            for (const auto& kid : ebml::kids(tag.data)) {
                if (kid.id == id_targets) {
                    for (const auto& t : ebml::kids(kid.data)) {
                        if (t.id == id_tag_chapter_uid || t.id == id_tag_track_uid || t.id == id_tag_attachment_uid ||
                            t.id == id_tag_edition_uid) {
                            if (std::any_of(t.data.begin(), t.data.end(), [](char c) { return c != 0; }))
                                dropped = true;
                        } else if (t.id == id_target_type_value) {
                            if (auto v = ebml::uint(t.data)) level = *v;
                        }
                    }
                } else if (kid.id == id_simple_tag) {
                    std::string name, value;
                    for (const auto& s : ebml::kids(kid.data)) {
                        if (s.id == id_tag_name)
                            name = text(s.data, text_cap);
                        else if (s.id == id_tag_string)
                            value = text(s.data, text_cap);
                    }
                    found.emplace_back(std::move(name), std::move(value));
                }
            }
            if (dropped) continue;
            for (auto& [name, value] : found) simple.push_back({level, std::move(name), std::move(value)});
        }
    }
    std::stable_sort(simple.begin(), simple.end(), [](const Simple& a, const Simple& b) { return a.level < b.level; });
    for (const auto& s : simple) {
        const std::string key = ascii_upper(s.name);
        if (key == "PART_NUMBER") {
            out.set(s.level == 40 ? "DISCNUMBER" : "TRACKNUMBER", s.value);
        } else if (key == "REPLAYGAIN_GAIN") {
            if (s.level == 50)
                out.set("REPLAYGAIN_ALBUM_GAIN", s.value);
            else if (s.level <= 30)
                out.set("REPLAYGAIN_TRACK_GAIN", s.value);
        } else {
            out.set(key, s.value);
        }
    }
    if (!out.title) {
        if (auto info = element_data(src, id_info))
            if (auto t = ebml::first(ebml::kids(*info), id_title)) out.set("TITLE", text(*t, text_cap));
    }
    out.picture = duration::mkv::picture(src);
    if (out == Tags{}) return std::nullopt;
    return out;
}

}  // namespace tags::mkv

namespace chapters::more {

std::optional<std::vector<Chapter>> matroska(const tags::Src& src) {
    auto data = element_data(src, id_chapters);
    if (!data) return std::nullopt;
    std::vector<ebml::Kid> editions;
    for (const auto& k : ebml::kids(*data))
        if (k.id == id_edition_entry) editions.push_back(k);
    if (editions.empty()) return std::nullopt;

    std::vector<ebml::Kid> chosen = ebml::kids(editions.front().data);
    for (const auto& e : editions) {
        auto kids = ebml::kids(e.data);
        auto flag = ebml::first(kids, id_edition_flag_default);
        if (flag && flag_one(*flag)) {
            chosen = std::move(kids);
            break;
        }
    }

    std::vector<Chapter> out;
    for (const auto& atom : chosen) {
        if (atom.id != id_chapter_atom) continue;
        auto kids = ebml::kids(atom.data);
        if (kids.empty()) continue;
        std::optional<std::uint64_t> start_ns;
        bool hidden = false;
        std::string title;
        for (const auto& k : kids) {
            if (k.id == id_chapter_time_start) {
                start_ns = ebml::uint(k.data);
            } else if (k.id == id_chapter_flag_hidden) {
                hidden = flag_one(k.data);
            } else if (k.id == id_chapter_display && title.empty()) {
                if (auto s = ebml::first(ebml::kids(k.data), id_chap_string)) title = text(*s);
            }
        }
        if (!start_ns || hidden) continue;
        out.push_back({std::move(title), *start_ns / 1000000});
    }
    return out;
}

}  // namespace chapters::more

}  // namespace kestrum_scan
