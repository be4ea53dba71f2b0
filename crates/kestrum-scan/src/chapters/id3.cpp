// Chapters of ID3 tags: CHAP frames, or a cue sheet kept in a comment frame.
#include "kestrum_scan/chapters/id3.hpp"

#include <algorithm>

#include "kestrum_scan/chapters/cue.hpp"
#include "kestrum_scan/tags/id3.hpp"
#include "tags/bytes.hpp"

namespace kestrum_scan::chapters::id3 {

namespace {

// The frame loop stops once this many chapters are found, so later frames are not read.
constexpr std::size_t chapter_cap = 1000;

using tags::bytes::ascii_upper;
using tags::bytes::be32;
using tags::bytes::u8;

}  // namespace

namespace {
// Frames are at least 10 bytes, so a tag holds at most 26 million of them; reading each one
// would stall a thread on a crafted tag of empty frames.
constexpr int frame_limit = 100000;
}  // namespace

std::optional<std::vector<Chapter>> read(const tags::Src& src) {
    auto head = src.exact(0, 10);
    if (!head) return std::nullopt;
    const unsigned version = u8(*head, 3);
    const unsigned flags = u8(*head, 5);
    // Flag 0x80 marks a tag stored with unsynchronisation, whose extra bytes this reader does not
    // undo, so such a tag is refused.
    if ((version != 3 && version != 4) || (flags & 0x80)) return std::nullopt;
    // Synchsafe numbers hold seven bits a byte: 00 00 02 01 is 2 * 128 + 1 = 257.
    const std::uint64_t size = tags::id3::synchsafe(std::string_view(*head).substr(6, 4));
    const std::uint64_t tag_end = 10 + size;

    std::uint64_t pos = 10;
    if (flags & 0x40) {
        auto ext = src.at(10, 4);
        if (!ext) return std::nullopt;
        if (version == 4) {
            // The version 4 size counts the whole extended header, while the version 3 size leaves
            // out its own four bytes, hence 14 below.
            pos = 10 + std::uint64_t{tags::id3::synchsafe(*ext)};
        } else {
            if (ext->size() < 4) return std::nullopt;
            pos = 14 + std::uint64_t{be32(*ext, 0)};
        }
    }
    // Beyond this point pos is at most size, so tag_end - pos in the loop cannot wrap.
    if (pos > size) return std::vector<Chapter>{};

    // Version 4 frame sizes are synchsafe, version 3 sizes plain big-endian. Subframes inside CHAP
    // follow the same rule.
    auto frame_size = [&](std::string_view h) -> std::uint64_t {
        return version == 4 ? tags::id3::synchsafe(h.substr(4, 4)) : be32(h, 4);
    };

    std::vector<Chapter> found;
    std::optional<std::string> sheet;
    for (int n = 0; n < frame_limit && found.size() < chapter_cap; ++n) {
        if (10 > tag_end - pos) break;
        auto h = src.exact(pos, 10);
        // An unreadable header drops the chapters found so far, while the breaks around it keep
        // them.
        if (!h) return std::nullopt;
        // A zero byte where a frame id should begin is the padding after the last frame.
        if ((*h)[0] == 0) break;
        const std::uint64_t fsize = frame_size(*h);
        if (fsize > tag_end - pos - 10) break;
        const std::string_view id = std::string_view(*h).substr(0, 4);
        const std::uint64_t body = pos + 10;

        if (id == "CHAP") {
            // Reads only the start of the frame, so a large embedded picture is not loaded.
            auto p = src.at(body, std::min<std::uint64_t>(fsize, 65536));
            const auto nul = p ? p->find('\0') : std::string::npos;
            // The element id ends at the NUL. Four 4-byte fields follow, of which only the first,
            // the start time in ms, is used; subframes therefore begin at nul + 17.
            if (p && nul != std::string::npos && 4 <= p->size() - nul - 1) {
                const std::string_view b = *p;
                const std::uint32_t start = be32(b, nul + 1);
                std::string title;
                bool broken = false;
                std::size_t sub = nul + 17;
                while (sub <= b.size() && 10 <= b.size() - sub) {
                    const std::string_view sh = b.substr(sub, 10);
                    const std::uint64_t ssize = frame_size(sh);
                    const std::uint64_t from_frame = sub + 10;
                    // Past the frame's own size is a broken frame; past only what was read
                    // (a large picture before the title) just ends the walk.
                    if (ssize > fsize - from_frame) {
                        broken = true;
                        break;
                    }
                    if (ssize > b.size() - from_frame) break;
                    if (sh.substr(0, 4) == "TIT2") {
                        title = tags::id3::text(b.substr(from_frame, static_cast<std::size_t>(ssize))).value_or("");
                        break;
                    }
                    sub = static_cast<std::size_t>(from_frame + ssize);
                }
                // A chapter without a title is kept, since chapters::from numbers it; one with a
                // broken subframe is dropped.
                if (!broken) found.push_back({std::move(title), start});
            }
        } else if (id == "TXXX" && !sheet) {
            const unsigned fmt = u8(*h, 9);
            // These bits mean the body is compressed, encrypted or otherwise preceded by extra
            // data, so it could not be decoded as plain text.
            const bool changed = version == 4 ? (fmt & 0x0F) != 0 : (fmt & 0xE0) != 0;
            if (!changed) {
                auto p = src.at(body, std::min<std::uint64_t>(fsize, cue::sheet_cap));
                auto text = p ? tags::id3::decode(*p) : std::nullopt;
                const auto nul = text ? text->find('\0') : std::string::npos;
                // The decoded text is a description, a NUL and the value. CUESHEET has eight
                // letters, so the NUL sits at 8 and the value starts at 9.
                if (nul != std::string::npos && nul == 8 && ascii_upper(text->substr(0, 8)) == "CUESHEET") {
                    std::string_view rest = std::string_view(*text).substr(9);
                    while (rest.starts_with("\xEF\xBB\xBF")) rest.remove_prefix(3);
                    sheet = std::string(rest);
                }
            }
        }
        // Moves by the declared size, not by what was read, so the capped reads above do not shift
        // the next frame.
        pos = body + fsize;
    }
    // CHAP frames win over a cue sheet wherever the two stand in the tag, so the sheet is parsed
    // only after the walk.
    if (!found.empty()) return found;
    if (sheet) return cue::parse(*sheet, "");
    return std::vector<Chapter>{};
}

}  // namespace kestrum_scan::chapters::id3
