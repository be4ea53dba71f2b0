// Chapters of Matroska files and of Vorbis comments.
#include "kestrum_scan/chapters/more.hpp"

#include <algorithm>
#include <map>

#include "duration/mkv_parts.hpp"
#include "kestrum_scan/chapters/cue.hpp"
#include "kestrum_scan/duration/ebml.hpp"
#include "kestrum_scan/tags/flac.hpp"
#include "kestrum_sys/text.hpp"
#include "kestrum_sys/unicode.hpp"
#include "tags/bytes.hpp"

namespace kestrum_scan::chapters::more {

namespace uni = kestrum_sys::unicode;

namespace {

namespace ebml = duration::ebml;
using duration::mkv::parts::element_data;
using duration::mkv::parts::text;
using kestrum_sys::text::decimal;
using tags::bytes::ascii_upper;
using tags::bytes::be24;
using tags::bytes::le32;
using tags::bytes::u8;

// The ids are written with their length marker bits included, and are compared whole with the id
// of each element.
constexpr std::uint32_t id_chapters = 0x1043A770;
constexpr std::uint32_t id_edition_entry = 0x45B9;
constexpr std::uint32_t id_edition_flag_default = 0x45DB;
constexpr std::uint32_t id_chapter_atom = 0xB6;
constexpr std::uint32_t id_chapter_time_start = 0x91;
constexpr std::uint32_t id_chapter_flag_hidden = 0x98;
constexpr std::uint32_t id_chapter_display = 0x80;
constexpr std::uint32_t id_chap_string = 0x85;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Set means exactly 1. Empty data counts as unset, and more than eight bytes would not fit a
// 64-bit number.
bool flag_one(std::string_view bytes) {
    if (bytes.empty() || bytes.size() > 8) return false;
    return ebml::uint(bytes) == 1u;
}

}  // namespace

// Picks one edition and turns its visible atoms into chapters. The result is nullopt when there is
// no chapter element or edition, and an empty list when the chosen edition has nothing usable.
std::optional<std::vector<Chapter>> matroska(const tags::Src& src) {
    auto data = element_data(src, id_chapters);
    if (!data) return std::nullopt;
    std::vector<ebml::Kid> editions;
    for (const auto& k : ebml::kids(*data))
        if (k.id == id_edition_entry) editions.push_back(k);
    if (editions.empty()) return std::nullopt;

    // The first edition is the fallback; the first one flagged as default replaces it. Editions
    // are alternative chapter lists, so merging them would repeat chapters.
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
        // Goes over the edition's direct children only, so atoms nested in another atom do not
        // become chapters.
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
                // A later flag element in the same atom replaces an earlier one.
                hidden = flag_one(k.data);
            } else if (k.id == id_chapter_display && title.empty()) {
                // Displays give the title in several languages; the first that yields a non-empty
                // string is taken.
                if (auto s = ebml::first(ebml::kids(k.data), id_chap_string)) title = text(*s);
            }
        }
        if (!start_ns || hidden) continue;
        // Matroska chapter times are in nanoseconds: 90500000000 becomes 90500 ms.
        out.push_back({std::move(title), *start_ns / 1000000});
    }
    return out;
}

namespace {

// [hours:]minutes:seconds[.fraction] in ms.
std::optional<std::uint64_t> comment_time(std::string_view v) {
    v = uni::trim(v);
    std::vector<std::string_view> parts;
    // A fourth part ends the loop and is then refused by the count test, so the work stays
    // bounded.
    while (parts.size() <= 3) {
        const auto c = v.find(':');
        parts.push_back(v.substr(0, c));
        if (c == std::string_view::npos) break;
        v.remove_prefix(c + 1);
    }
    if (parts.size() < 2 || parts.size() > 3) return std::nullopt;
    std::string_view last = parts.back(), fraction;
    if (const auto dot = last.find('.'); dot != std::string_view::npos) {
        fraction = last.substr(dot + 1);
        last = last.substr(0, dot);
    }
    // The seconds go back without their fraction, so the loop below sees whole numbers only.
    parts.back() = last;
    std::uint64_t total = 0;
    for (auto p : parts) {
        auto n = decimal(p);
        // Tests before multiplying that total * 60 + *n still fits. Minutes and seconds are not
        // held below 60, so 90:00 is 5400 seconds.
        if (!n || total > (UINT64_MAX - *n) / 60) return std::nullopt;
        total = total * 60 + *n;
    }
    // The first three digits, padded on the right, are the milliseconds; the rest only checked.
    if (!std::all_of(fraction.begin(), fraction.end(), is_digit)) return std::nullopt;
    // For 1:02:03.5 the total is 3723 seconds, and 5 becomes 500, giving 3723500 ms.
    std::string ms_digits(fraction.substr(0, 3));
    ms_digits.resize(3, '0');
    const std::uint64_t ms = decimal(ms_digits, 999, kestrum_sys::text::Plus::refused).value_or(0);
    if (total > (UINT64_MAX - ms) / 1000) return std::nullopt;
    return total * 1000 + ms;
}

// Returns the body of the first comment block, type 4, or nullopt if the block marked last goes by
// without one.
std::optional<std::string> flac_comment_block(const tags::Src& src) {
    std::uint64_t pos = 4;
    for (int n = 0; n < 128; ++n) {
        auto h = src.exact(pos, 4);
        if (!h) return std::nullopt;
        const unsigned b0 = u8(*h, 0);
        const std::uint64_t len = be24(*h, 1);
        // Tested before the last-block bit, because the comment block may itself be the last.
        if ((b0 & 0x7F) == 4) return src.exact(pos + 4, len);
        if (b0 & 0x80) return std::nullopt;
        pos += 4 + len;
    }
    return std::nullopt;
}

}  // namespace

// Expects a little-endian vendor length, the vendor text, a count, then length-prefixed KEY=value
// entries. nullopt means no comment data was found; data cut short gives an empty list or the
// entries before the cut.
std::optional<std::vector<Chapter>> from_comments(const tags::Src& src, bool flac) {
    auto list = flac ? flac_comment_block(src) : tags::flac::ogg_comments(src);
    if (!list) return std::nullopt;
    const std::string_view s = *list;
    if (s.size() < 4) return std::vector<Chapter>{};
    const std::uint64_t vendor = le32(s, 0);
    // The first test must pass before the second, whose subtraction would otherwise wrap.
    if (vendor > s.size() - 4 || 4 > s.size() - 4 - vendor) return std::vector<Chapter>{};
    std::size_t pos = 4 + static_cast<std::size_t>(vendor);
    const std::uint32_t count = std::min<std::uint32_t>(le32(s, pos), 10000);
    pos += 4;

    struct Entry {
        std::optional<std::uint64_t> start;
        std::string title;
    };
    // Joins the time and name of a chapter, which come as separate comments in either order. Keys
    // sort as text, so "10" goes before "9" and "01" differs from "001"; chapters::from puts the
    // result in order of start.
    std::map<std::string, Entry> map;
    std::optional<std::string> sheet;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (4 > s.size() - pos) break;
        const std::uint32_t len = le32(s, pos);
        if (len > s.size() - pos - 4) break;
        const std::string_view c = s.substr(pos + 4, len);
        // Moved on before the checks below, so a skipped comment does not hold up the walk.
        pos += 4 + len;
        const auto eq = c.find('=');
        if (eq == std::string_view::npos || !uni::is_valid(c)) continue;
        const std::string key = ascii_upper(c.substr(0, eq));
        const std::string_view value = c.substr(eq + 1);
        if (key == "CUESHEET") {
            if (!sheet) sheet = std::string(value);
            continue;
        }
        if (key.size() <= 7 || !key.starts_with("CHAPTER")) continue;
        std::size_t d = 7;
        while (d < key.size() && is_digit(key[d])) ++d;
        // Takes one to three digits. CHAPTER001NAME stops at d = 10, which leaves the map key
        // "001" and the rest "NAME".
        if (d == 7 || d > 10) continue;
        Entry& e = map[key.substr(7, d - 7)];
        const std::string_view rest = std::string_view(key).substr(d);
        if (rest.empty()) {
            // A time that does not parse leaves start unset, so a repeated comment can still
            // supply it.
            if (!e.start) e.start = comment_time(value);
        } else if (rest == "NAME") {
            if (e.title.empty()) e.title = std::string(value);
        }
    }
    // An entry with a name but no time is left out, since it has no position.
    std::vector<Chapter> out;
    for (auto& [digits, e] : map)
        if (e.start) out.push_back({std::move(e.title), *e.start});
    if (!out.empty()) return out;
    // The embedded sheet is the fallback, used only when no CHAPTERnnn comment gave a time.
    if (sheet) return cue::parse(*sheet, "");
    return out;
}

}  // namespace kestrum_scan::chapters::more
