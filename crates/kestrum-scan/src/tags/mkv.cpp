/*
 * Collects Matroska tags from the Tags element, with the title in Info as a fallback and the
 * picture from duration::mkv::picture. The name and value pairs are first gathered with the target
 * level of their tag, then sorted by level, and only then mapped to the field names that Tags::set
 * takes. The level has to travel with each pair because the same name means different fields at
 * different levels.
 */
#include "kestrum_scan/tags/mkv.hpp"

#include <algorithm>

#include "duration/mkv_parts.hpp"
#include "kestrum_scan/duration/ebml.hpp"
#include "kestrum_scan/duration/mkv.hpp"
#include "tags/bytes.hpp"

namespace kestrum_scan::tags::mkv {

namespace {

namespace ebml = duration::ebml;
using bytes::ascii_upper;
using duration::mkv::parts::element_data;
using duration::mkv::parts::id_info;
using duration::mkv::parts::text;
using duration::mkv::parts::text_cap;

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

}  // namespace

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
            // The default when no target type value can be read; 50 is the album level.
            std::uint64_t level = 50;
            bool dropped = false;
            // Held back until the whole tag is read, since Targets may follow the simple tags and
            // still change the level or drop them all.
            std::vector<std::pair<std::string, std::string>> found;
            for (const auto& kid : ebml::kids(tag.data)) {
                if (kid.id == id_targets) {
                    for (const auto& t : ebml::kids(kid.data)) {
                        if (t.id == id_tag_chapter_uid || t.id == id_tag_track_uid || t.id == id_tag_attachment_uid ||
                            t.id == id_tag_edition_uid) {
                            // A nonzero UID ties the tag to one track, chapter, edition or
                            // attachment, so it does not describe the whole file. A UID of zero,
                            // or with no bytes, leaves the tag in.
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
    // Lower levels go first, so a track's TITLE at 30 reaches set before an album's at 50. The
    // stable sort keeps file order within a level.
    std::stable_sort(simple.begin(), simple.end(), [](const Simple& a, const Simple& b) { return a.level < b.level; });
    for (const auto& s : simple) {
        const std::string key = ascii_upper(s.name);
        if (key == "PART_NUMBER") {
            // Level 40 numbers a part of the album, such as a disc; other levels go to the track
            // number.
            out.set(s.level == 40 ? "DISCNUMBER" : "TRACKNUMBER", s.value);
        } else if (key == "REPLAYGAIN_GAIN") {
            // The level tells album gain from track gain; a value between 30 and 50, or above 50,
            // fits neither and is left out.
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
    // A picture alone is enough for a result.
    if (out == Tags{}) return std::nullopt;
    return out;
}

}  // namespace kestrum_scan::tags::mkv
