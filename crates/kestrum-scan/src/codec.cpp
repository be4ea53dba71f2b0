/*
 * Reports the first codec or container in a media file that has a warning attached. poor() settles
 * AVI by file extension, then looks at the first bytes to choose between the MP4 and Matroska
 * readers. Both readers reduce the file to a list of codec identifiers in track order, which
 * named() maps to warnings. MPEG-4 video entries need a further look into their esds descriptor,
 * because one sample entry type covers several codecs. Unreadable or unrecognised input ends as
 * nullopt, the same answer as a file with nothing to report.
 */
#include "kestrum_scan/codec.hpp"

#include "kestrum_scan/duration/ebml.hpp"
#include "kestrum_scan/tags/mp4.hpp"
#include "kestrum_sys/fs.hpp"
#include "kestrum_sys/relpath.hpp"
#include "kestrum_sys/unicode.hpp"
#include "tags/bytes.hpp"

namespace kestrum_scan::codec {

namespace {

// Bounds the list mp4() builds; matroska() does not consult it.
constexpr std::size_t id_cap = 64;

using tags::bytes::be32;
using tags::bytes::sat_add;

const std::string h264 = "H.264 video in .mp4";
const std::string aac = "AAC audio";

// A descriptor's size field at b[at]: 1 to 4 bytes, the high bit announcing another. Returns
// the number of size bytes.
std::optional<std::size_t> size_field(std::string_view b, std::size_t at) {
    // Only the length of the field matters here, so its value is not decoded. The bytes 80 80 80
    // 22 give 4 and a lone 22 gives 1; a fourth byte that still announces another is refused.
    for (std::size_t k = 0; k < 4; ++k) {
        if (at + k >= b.size()) return std::nullopt;
        if (!(static_cast<unsigned char>(b[at + k]) & 0x80)) return k + 1;
    }
    return std::nullopt;
}

// Descends to the sample description table and takes the type of its first entry; later entries
// are not looked at. Any missing box on the way means no identifier for this track.
std::optional<std::string> track_id(const tags::Src& src, const tags::mp4::Range& trak) {
    namespace mp4 = tags::mp4;
    auto mdia = mp4::child(src, trak.start, trak.end, "mdia");
    if (!mdia) return std::nullopt;
    auto minf = mp4::child(src, mdia->start, mdia->end, "minf");
    if (!minf) return std::nullopt;
    auto stbl = mp4::child(src, minf->start, minf->end, "stbl");
    if (!stbl) return std::nullopt;
    auto stsd = mp4::child(src, stbl->start, stbl->end, "stsd");
    if (!stsd) return std::nullopt;
    auto head = src.exact(stsd->start, 16);
    // The 16 bytes are version and flags, the entry count at 4, then the first entry's size at 8
    // and type at 12. With a count of zero the last two would not describe an entry.
    if (!head || be32(*head, 4) == 0) return std::nullopt;
    std::string type = head->substr(12, 4);
    if (!kestrum_sys::unicode::is_valid(type)) return std::nullopt;
    if (type != "mp4v") return type;

    const std::uint64_t entry = stsd->start + 8;
    const std::uint64_t entry_end = sat_add(entry, be32(*head, 8));
    // The child boxes of a video entry follow its 8-byte box header and 78 bytes of fixed fields,
    // hence 86. The entry's own size is untrusted, so the search also stops at the end of stsd.
    auto esds = mp4::child(src, sat_add(entry, 86), std::min(entry_end, stsd->end), "esds");
    if (!esds) return std::nullopt;
    // Skips the version and flags in front of the descriptor.
    auto body = src.at(sat_add(esds->start, 4), 64);
    if (!body) return std::nullopt;
    auto ot = esds::object_type(*body);
    if (!ot) return std::nullopt;
    // Object types 0x60 to 0x65 are the MPEG-2 video profiles. "mpeg2" is a name made up here for
    // named() to match, not a box type.
    return *ot >= 0x60 && *ot <= 0x65 ? "mpeg2" : "mp4v";
}

std::vector<std::string> matroska(const tags::Src& src) {
    auto tracks = duration::ebml::find(src, duration::ebml::id_tracks);
    if (!tracks) return {};
    auto data = src.at(tracks->start, tracks->size);
    if (!data) return {};
    return duration::ebml::codec_ids(*data);
}

}  // namespace

std::optional<Warning> named(std::string_view id) {
    if (id == "hvc1" || id == "hev1" || id == "V_MPEGH/ISO/HEVC") return Warning{"HEVC", h264};
    if (id == "mpeg2" || id == "V_MPEG2") return Warning{"MPEG-2", h264};
    if (id == "ac-3" || id == "A_AC3") return Warning{"AC-3", aac};
    if (id == "ec-3" || id == "A_EAC3") return Warning{"E-AC-3", aac};
    if (id == "dtsc" || id == "dtsh" || id == "dtsl" || id == "dtse" || id == "A_DTS") return Warning{"DTS", aac};
    if (id == "A_TRUEHD") return Warning{"TrueHD", aac};
    // Matroska ids may carry a suffix, such as A_DTS/LOSSLESS. The bare forms were matched above.
    if (id.size() >= 6) {
        if (id.starts_with("A_AC3/")) return Warning{"AC-3", aac};
        if (id.starts_with("A_DTS")) return Warning{"DTS", aac};
    }
    return std::nullopt;
}

std::vector<std::string> mp4(const tags::Src& src) {
    std::vector<std::string> out;
    auto moov = tags::mp4::child(src, 0, src.size, "moov");
    if (!moov) return out;
    std::uint64_t search = moov->start;
    // Tracks without an identifier do not count towards the cap, so visits are capped too.
    for (int visits = 0; visits < 1024 && out.size() < id_cap; ++visits) {
        auto trak = tags::mp4::child(src, search, moov->end, "trak");
        // A box that ends no further than the search position would repeat the same step, so it
        // ends the walk.
        if (!trak || trak->end <= search) break;
        search = trak->end;
        if (auto id = track_id(src, *trak)) out.push_back(std::move(*id));
    }
    return out;
}

std::optional<Warning> poor(const std::filesystem::path& path) {
    const std::string name = kestrum_sys::fs::to_utf8(path.filename());
    const auto found = kestrum_sys::relpath::extension_of(name);
    if (!found) return std::nullopt;
    const std::string ext(*found);
    // to_utf8 marks parts that are not valid Unicode with U+FFFD.
    if (ext.find("\xEF\xBF\xBD") != std::string::npos) return std::nullopt;
    // Decided from the name alone, before opening, so an unreadable .avi file still gets its
    // warning.
    if (kestrum_sys::unicode::ascii_lower(ext) == "avi") return Warning{"AVI", h264};

    auto src = tags::Src::open(path);
    if (!src) return std::nullopt;
    auto head = src->at(0, 8);
    if (!head || head->size() < 4) return std::nullopt;
    std::vector<std::string> ids;
    if (head->size() >= 8 && head->substr(4, 4) == "ftyp")
        ids = mp4(*src);
    else if (head->starts_with(duration::ebml::magic))
        ids = matroska(*src);
    for (const auto& id : ids)
        if (auto w = named(id)) return w;
    return std::nullopt;
}

namespace esds {

// Steps through the ES descriptor (tag 3) to the decoder configuration (tag 4) inside it and
// returns that one's first byte. For 03 19 00 01 00 04 11 61 the flags are at 4, tag 4 at 5, its
// size at 6, and the result is 0x61.
std::optional<std::uint8_t> object_type(std::string_view b) {
    auto at = [&](std::size_t i) { return static_cast<unsigned char>(b[i]); };
    if (b.size() < 2 || at(0) != 3) return std::nullopt;
    auto k = size_field(b, 1);
    if (!k) return std::nullopt;
    const std::size_t flags_at = *k + 3;
    if (flags_at >= b.size()) return std::nullopt;
    const unsigned flags = at(flags_at);
    std::size_t pos = *k + 4;
    // The flag bits announce optional fields in this order: two bytes, a length-prefixed string,
    // two bytes. Each moves the position of tag 4.
    if (flags & 0x80) pos += 2;
    if (flags & 0x40) {
        if (pos >= b.size()) return std::nullopt;
        pos += 1 + at(pos);
    }
    if (flags & 0x20) pos += 2;
    if (pos >= b.size() || at(pos) != 4 || pos + 1 >= b.size()) return std::nullopt;
    auto k2 = size_field(b, pos + 1);
    if (!k2) return std::nullopt;
    const std::size_t ot = pos + 1 + *k2;
    if (ot >= b.size()) return std::nullopt;
    return static_cast<std::uint8_t>(at(ot));
}

}  // namespace esds

}  // namespace kestrum_scan::codec
