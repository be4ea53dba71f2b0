// Chapters from a FLAC file's CUESHEET metadata block.
#include "kestrum_scan/chapters/flac.hpp"

#include "tags/bytes.hpp"

namespace kestrum_scan::chapters::flac {

namespace {

using tags::bytes::be24;
using tags::bytes::be64;
using tags::bytes::u8;

}  // namespace

std::optional<std::vector<Chapter>> cuesheet(const tags::Src& src) {
    std::uint64_t pos = 4, rate = 0;
    std::optional<std::string> body;
    // The walk starts after the four magic bytes and ends at the block with the last-block bit, or
    // after 128 blocks.
    for (int n = 0; n < 128; ++n) {
        auto h = src.exact(pos, 4);
        if (!h) return std::nullopt;
        const auto b0 = u8(*h, 0);
        const unsigned type = b0 & 0x7F;
        const std::uint64_t len = be24(*h, 1);
        if (type == 0) {
            auto r = src.exact(pos + 14, 3);
            if (!r) return std::nullopt;
            // The sample rate is the top 20 bits of these three bytes: 0x0AC440 >> 4 is 44100.
            rate = be24(*r, 0) >> 4;
        } else if (type == 5 && len <= 65536) {
            if (auto b = src.exact(pos + 4, len)) body = std::move(b);
        }
        if (b0 & 0x80) break;
        pos += 4 + len;
    }
    if (!body || rate == 0 || body->size() < 396) return std::nullopt;
    const std::string_view b = *body;
    const std::size_t count = u8(b, 395);
    std::vector<Chapter> out;
    std::size_t at = 396;
    for (std::size_t t = 0; t < count; ++t) {
        if (36 > b.size() - at) return std::nullopt;
        const std::size_t points = u8(b, at + 35);
        // A track is 36 bytes plus 12 for each index point. Both checks keep at within b, so the
        // subtractions cannot wrap.
        if (points * 12 > b.size() - at - 36) return std::nullopt;
        const std::uint64_t offset = be64(b, at);
        const std::uint64_t number = u8(b, at + 8);
        const std::size_t first = at + 36;
        at = first + points * 12;
        // 170 and 255 mark the lead-out, which is the end of the audio and not a chapter.
        if (number == 170 || number == 255 || points == 0) continue;
        // Index point 1 is the track's start; the first point stands in when there is none.
        std::uint64_t index = be64(b, first);
        for (std::size_t k = 0; k < points; ++k) {
            if (u8(b, first + k * 12 + 8) == 1) {
                index = be64(b, first + k * 12);
                break;
            }
        }
        if (index > UINT64_MAX - offset) return std::nullopt;
        const std::uint64_t samples = offset + index;
        if (samples > UINT64_MAX / 1000) return std::nullopt;
        // At 44100 Hz, sample 441000 becomes 10000 ms. Titles stay empty, and chapters::from fills
        // in numbered ones.
        out.push_back({"", samples * 1000 / rate});
    }
    return out;
}

}  // namespace kestrum_scan::chapters::flac
