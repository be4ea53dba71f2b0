/*
 * Computes the play time of a media file in whole seconds from its headers, without decoding it.
 * from() picks a reader by the leading bytes and falls back to the MPEG audio scan when none of
 * them match. Each reader in this file derives a count and a rate, in samples, bytes, bits or time
 * units, and passes them to round_wide() for the division. A zero rate or a result beyond 32 bits
 * therefore becomes nullopt in one place. Sizes read from the file are checked or clamped before
 * they are used as offsets.
 */
#include "kestrum_scan/duration.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "kestrum_scan/duration/ebml.hpp"
#include "kestrum_scan/duration/mkv.hpp"
#include "kestrum_scan/tags/mp4.hpp"
#include "tags/bytes.hpp"

namespace kestrum_scan::duration {

namespace {

using u128 = unsigned __int128;

// Rounds to nearest with halves going up: 2500 / 1000 gives 3 and 2499 / 1000 gives 2. The wide
// type keeps adding d / 2 from wrapping when n is close to the 64-bit limit.
std::optional<std::uint32_t> round_wide(u128 n, std::uint64_t d) {
    if (d == 0) return std::nullopt;
    const u128 q = (n + d / 2) / d;
    if (q > UINT32_MAX) return std::nullopt;
    return static_cast<std::uint32_t>(q);
}

using tags::bytes::be32;
using tags::bytes::be64;
using tags::bytes::le32;
using tags::bytes::sat_add;
using tags::bytes::u8;

std::uint64_t le64(std::string_view b, std::size_t i) {
    return std::uint64_t{le32(b, i)} | std::uint64_t{le32(b, i + 4)} << 32;
}

// One MPEG audio Layer III frame header, as far as the length needs it.
struct Frame {
    int version = 0;  // 1 MPEG-1, 2 MPEG-2, 25 MPEG-2.5
    unsigned rate_index = 0;
    std::uint32_t rate = 0;  // Hz
    std::uint32_t kbps = 0;
    bool mono = false;
    std::uint32_t length = 0;  // bytes, padding included
};

// Returns nullopt unless four bytes remain and form a usable Layer III header. For FF FB 90 00
// this is MPEG-1, 128 kbps, 44100 Hz, stereo, with a length of 144000 * 128 / 44100 = 417 bytes.
std::optional<Frame> frame_at(std::string_view b, std::size_t i) {
    if (i > b.size() || 4 > b.size() - i) return std::nullopt;
    const std::uint8_t b1 = u8(b, i + 1), b2 = u8(b, i + 2), b3 = u8(b, i + 3);
    if (u8(b, i) != 0xFF || (b1 & 0xE0) != 0xE0 || (b1 & 0x06) != 0x02) return std::nullopt;
    const unsigned ver = (b1 >> 3) & 3;
    // This version value is reserved.
    if (ver == 1) return std::nullopt;
    const unsigned br = b2 >> 4, sr = (b2 >> 2) & 3;
    // Bitrate index 0 means a free-format stream, whose frame length the header does not tell; 15
    // and rate index 3 are invalid. Refusing them also keeps the table lookups in range and the
    // divisor below nonzero.
    if (br == 0 || br == 15 || sr == 3) return std::nullopt;
    static constexpr std::array<std::uint32_t, 3> rates{44100, 48000, 32000};
    static constexpr std::array<std::uint32_t, 15> v1{0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
    static constexpr std::array<std::uint32_t, 15> v2{0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
    Frame f;
    f.version = ver == 3 ? 1 : ver == 2 ? 2 : 25;
    f.rate_index = sr;
    // MPEG-2 halves the MPEG-1 rates and MPEG-2.5 quarters them, so index 0 gives 44100, 22050 or
    // 11025.
    f.rate = rates[sr] / (f.version == 1 ? 1 : f.version == 2 ? 2 : 4);
    f.kbps = f.version == 1 ? v1[br] : v2[br];
    f.mono = (b3 >> 6) == 3;
    // Samples per frame divided by 8 bits, times 1000 for kbps: 1152 gives 144000 and 576 gives
    // 72000.
    const std::uint32_t per = f.version == 1 ? 144000 : 72000;
    f.length = per * f.kbps / f.rate + ((b2 >> 1) & 1);
    return f;
}

// Bitrate and channel mode are left out because they may change from frame to frame within one
// stream.
bool same_stream(const Frame& a, const Frame& b) { return a.version == b.version && a.rate_index == b.rate_index; }

struct Chunk {
    std::uint64_t start = 0, end = 0;  // payload, after a list's type
};

// The first chunk `id` (a list of type `type`, when given) among the chunks in [p, end), whole
// inside that range.
std::optional<Chunk> riff_child(const tags::Src& src, std::uint64_t p, std::uint64_t end, std::string_view id,
                                std::string_view type) {
    // Testing p < end first keeps end - p from wrapping once padding has carried p past the end.
    for (int n = 0; n < 64 && p < end && 8 <= end - p; ++n) {
        auto h = src.exact(p, 8);
        if (!h) return std::nullopt;
        const std::uint64_t size = le32(*h, 4), start = p + 8;
        // A chunk that overruns its parent ends the search, unlike in wav(), which shortens the
        // data chunk instead.
        if (size > end - start) return std::nullopt;
        if (std::string_view(*h).substr(0, 4) == id) {
            if (type.empty()) return Chunk{start, start + size};
            // A list of another type is passed over and the search goes on behind it.
            if (size >= 4) {
                auto t = src.exact(start, 4);
                if (!t) return std::nullopt;
                if (std::string_view(*t) == type) return Chunk{start + 4, start + size};
            }
        }
        p = sat_add(start + size, size & 1);
    }
    return std::nullopt;
}

constexpr std::uint64_t mpeg_window = 65536;
// Extra 4-byte reads for frames whose successor lies just past the first buffer.
constexpr int mpeg_extra_reads = 16;

}  // namespace

std::optional<std::uint32_t> round_div(std::uint64_t n, std::uint64_t d) { return round_wide(n, d); }

// Takes the sample rate from the codec header in the first page and the sample position from the
// last page, so the pages between are not read.
std::optional<std::uint32_t> ogg(const tags::Src& src) {
    auto head = src.at(0, 512);
    if (!head || head->size() < 27) return std::nullopt;
    const std::string_view h = *head;
    // A page header is 27 bytes plus a segment table whose entry count is in byte 26; the packet
    // data follows.
    const std::size_t start = 27 + u8(h, 26);
    if (h.size() < start) return std::nullopt;
    const std::string_view p = h.substr(start);
    const std::size_t r = p.size();
    std::uint64_t rate = 0, preskip = 0;
    if (r >= 7 && p.starts_with("\x01vorbis")) {
        if (r < 16) return std::nullopt;
        rate = le32(p, 12);
    } else if (r >= 8 && p.starts_with("OpusHead")) {
        if (r < 12) return std::nullopt;
        // Opus positions count at 48 kHz whatever the input rate was. They include the preskip
        // samples, which are not played: position 480312 with preskip 312 leaves 480000, or 10
        // seconds.
        rate = 48000;
        preskip = std::uint64_t{u8(p, 10)} | std::uint64_t{u8(p, 11)} << 8;
    } else if (r >= 5 && p.starts_with("\x7F"
                                       "FLAC")) {
        if (r < 30) return std::nullopt;
        // The rate is 20 bits wide: two full bytes and the upper half of a third.
        rate = std::uint64_t{u8(p, 27)} << 12 | std::uint64_t{u8(p, 28)} << 4 | u8(p, 29) >> 4;
    } else {
        return std::nullopt;
    }
    const std::uint64_t tail_at = src.size > 65536 ? src.size - 65536 : 0;
    auto tail = src.at(tail_at, 65536);
    if (!tail) return std::nullopt;
    // Searches backwards, because the last page holds the final position.
    const auto pos = std::string_view(*tail).rfind("OggS");
    if (pos == std::string_view::npos) return std::nullopt;
    if (14 > tail->size() - pos) return std::nullopt;
    const std::uint64_t granule = le64(*tail, pos + 6);
    // A position smaller than the preskip counts as no samples rather than wrapping.
    const std::uint64_t samples = granule > preskip ? granule - preskip : 0;
    return round_wide(samples, rate);
}

// Divides the size of the data chunk by the byte rate from the format chunk. The format chunk has
// to come first: if data is met before it, the rate is still zero and the result is nullopt.
std::optional<std::uint32_t> wav(const tags::Src& src) {
    std::uint64_t p = 12, byte_rate = 0;
    for (int n = 0; n < 64; ++n) {
        auto h = src.exact(p, 8);
        if (!h) return std::nullopt;
        const std::string_view id = std::string_view(*h).substr(0, 4);
        const std::uint64_t size = le32(*h, 4);
        if (id == "fmt ") {
            auto f = src.exact(sat_add(p, 8), 12);
            if (!f) return std::nullopt;
            byte_rate = le32(*f, 8);
        } else if (id == "data") {
            // exact() succeeded, so p + 8 lies inside the window.
            const std::uint64_t audio = std::min(size, src.size - p - 8);
            // At 176400 bytes per second, 1764000 bytes give 10 seconds.
            return round_wide(audio, byte_rate);
        }
        // The step covers the 8-byte chunk header and the pad byte behind an odd size.
        p = sat_add(sat_add(p, 8), size + (size & 1));
    }
    return std::nullopt;
}

std::optional<std::uint32_t> flac(const tags::Src& src) {
    // The stream information must be the first block (type 0, 34 bytes); anything else
    // after "fLaC" is not a FLAC stream whose sample count could be trusted.
    auto first = src.exact(4, 4);
    // The mask 0x7F drops the bit that marks the last metadata block, leaving the type.
    if (!first || (u8(*first, 0) & 0x7Fu) != 0 || (be32(*first, 0) & 0xFFFFFFu) != 34) return std::nullopt;
    auto b = src.exact(8, 18);
    if (!b) return std::nullopt;
    // The rate is the top 20 bits at byte 10. The sample total is 36 bits: the low half of byte 13
    // above the four bytes from 14.
    const std::uint64_t rate = be32(*b, 10) >> 12;
    const std::uint64_t total = std::uint64_t{u8(*b, 13) & 0x0Fu} << 32 | be32(*b, 14);
    return round_wide(total, rate);
}

std::optional<std::uint32_t> mp4(const tags::Src& src) {
    auto moov = tags::mp4::child(src, 0, src.size, "moov");
    if (!moov) return std::nullopt;
    auto mvhd = tags::mp4::child(src, moov->start, moov->end, "mvhd");
    if (!mvhd) return std::nullopt;
    auto b = src.at(mvhd->start, 32);
    if (!b || b->empty()) return std::nullopt;
    std::uint64_t scale = 0, length = 0;
    bool all_ones = false;
    // Version 1 stores times in 64 bits, which moves the time scale from 12 to 20 and the length
    // from 16 to 24. The read may come back short near the end of the file, so each layout checks
    // its own size.
    if (u8(*b, 0) == 1) {
        if (b->size() < 32) return std::nullopt;
        scale = be32(*b, 20);
        length = be64(*b, 24);
        all_ones = length == UINT64_MAX;
    } else {
        if (b->size() < 20) return std::nullopt;
        scale = be32(*b, 12);
        length = be32(*b, 16);
        all_ones = length == UINT32_MAX;
    }
    // All ones means "unknown", not weeks of play.
    if (all_ones) return std::nullopt;
    if (length == 0) {
        // A fragmented file states its length in mvex/mehd, if anywhere.
        if (auto mvex = tags::mp4::child(src, moov->start, moov->end, "mvex")) {
            auto mehd = tags::mp4::child(src, mvex->start, mvex->end, "mehd");
            // With mvex present, a zero length means it was not stated, so a missing or zero mehd
            // gives nullopt instead of 0 seconds.
            if (!mehd) return std::nullopt;
            auto m = src.at(mehd->start, 12);
            if (!m || m->empty()) return std::nullopt;
            if (u8(*m, 0) == 1) {
                if (m->size() < 12) return std::nullopt;
                length = be64(*m, 4);
                if (length == UINT64_MAX) return std::nullopt;
            } else {
                if (m->size() < 8) return std::nullopt;
                length = be32(*m, 4);
                if (length == UINT32_MAX) return std::nullopt;
            }
            if (length == 0) return std::nullopt;
        }
    }
    // The mehd length uses the same time scale as mvhd, so one division serves both.
    return round_wide(length, scale);
}

// Skips an ID3v2 tag, finds the first believable frame, then prefers the frame count of a Xing or
// Info tag. Without that count it assumes a constant bitrate up to the end of the file.
std::optional<std::uint32_t> mpeg(const tags::Src& src) {
    auto head = src.at(0, 12);
    if (!head || head->size() < 4) return std::nullopt;
    std::uint64_t audio_start = 0;
    if (head->starts_with("ID3")) {
        if (head->size() < 10) return std::nullopt;
        std::uint64_t size = 0;
        // The tag size holds seven bits per byte: 00 00 02 01 is 2 * 128 + 1 = 257, so audio
        // starts at 267 with the 10-byte header.
        for (std::size_t k = 6; k < 10; ++k) size = size << 7 | (u8(*head, k) & 0x7Fu);
        audio_start = 10 + size;
    }
    auto buf = src.at(audio_start, mpeg_window);
    if (!buf || buf->size() < 4) return std::nullopt;
    const std::string_view b = *buf;
    // A shorter buffer means the file ended inside the window, so reading beyond it would be
    // pointless.
    const bool more_in_file = b.size() == mpeg_window;

    int extra = 0;
    std::optional<Frame> found;
    std::size_t i = 0;
    for (; 4 <= b.size() - i; ++i) {
        auto f = frame_at(b, i);
        if (!f) continue;
        // A lone sync pattern in other data is common; a real stream has the next frame
        // where this one ends.
        std::optional<Frame> next;
        // The next header must lie in the buffer with all four bytes; each subtraction relies on
        // the test before it.
        if (f->length <= b.size() - i && 4 <= b.size() - i - f->length) {
            next = frame_at(b, i + f->length);
        } else if (more_in_file && extra < mpeg_extra_reads) {
            ++extra;
            if (auto nb = src.exact(sat_add(audio_start, i + f->length), 4)) next = frame_at(*nb, 0);
        }
        if (next && same_stream(*f, *next)) {
            found = f;
            break;
        }
    }
    if (!found) return std::nullopt;
    const Frame& f = *found;

    // The tag sits behind the 4-byte header and the side information, which takes 32 or 17 bytes
    // in MPEG-1 and 17 or 9 in the later versions, the smaller for mono.
    const std::size_t off = f.version == 1 ? (f.mono ? 21 : 36) : (f.mono ? 13 : 21);
    if (off > b.size() - i) return std::nullopt;
    const std::size_t x = i + off;
    const std::size_t m = b.size() - x;
    const std::string_view tag = b.substr(x, std::min<std::size_t>(m, 4));
    if (m >= 4 && (tag == "Xing" || tag == "Info")) {
        if (m < 8) return std::nullopt;
        // The lowest flag bit says that a frame count follows.
        if (u8(b, x + 7) & 1) {
            if (m < 12) return std::nullopt;
            const std::uint64_t frames = be32(b, x + 8);
            // 10000 frames of 1152 samples at 44100 Hz give 261 seconds.
            return round_wide(u128{frames} * (f.version == 1 ? 1152 : 576), f.rate);
        }
    }
    const std::uint64_t start = sat_add(audio_start, i);
    const std::uint64_t bytes = src.size > start ? src.size - start : 0;
    // 1600000 bytes at 128 kbps give 100 seconds. Everything behind the first frame is counted,
    // including any trailing tag.
    return round_wide(u128{bytes} * 8, std::uint64_t{f.kbps} * 1000);
}

std::optional<std::uint32_t> avi(const tags::Src& src) {
    // The main header sits in the first chunk in practice; the caps keep a crafted chunk
    // chain from walking the file.
    auto hdrl = riff_child(src, 12, src.size, "LIST", "hdrl");
    if (!hdrl) return std::nullopt;
    auto avih = riff_child(src, hdrl->start, hdrl->end, "avih", {});
    if (!avih || 20 > avih->end - avih->start) return std::nullopt;
    auto h = src.exact(avih->start, 20);
    if (!h) return std::nullopt;
    // The frame time in microseconds times the frame count: 40000 * 1500 gives 60 seconds.
    const std::uint64_t us_per_frame = le32(*h, 0), frames = le32(*h, 16);
    if (us_per_frame == 0 || frames == 0) return std::nullopt;
    return round_wide(u128{us_per_frame} * frames, 1000000);
}

// The signature tests must precede mpeg(), which needs no signature and would look for frames in
// anything.
std::optional<std::uint32_t> from(const tags::Src& src) {
    auto head = src.at(0, 12);
    if (!head || head->size() < 4) return std::nullopt;
    const std::string_view h = *head;
    if (h.starts_with(ebml::magic)) return mkv::seconds(src);
    if (h.starts_with("OggS")) return ogg(src);
    if (h.starts_with("RIFF") && h.size() >= 12 && h.substr(8, 4) == "WAVE") return wav(src);
    // Interleaved MP3 audio would pass the MPEG scan, which then counts the video bytes too.
    if (h.starts_with("RIFF") && h.size() >= 12 && h.substr(8, 4) == "AVI ") return avi(src);
    if (h.starts_with("fLaC")) return flac(src);
    if (h.size() >= 8 && h.substr(4, 4) == "ftyp") return mp4(src);
    return mpeg(src);
}

std::optional<std::uint32_t> seconds(const std::filesystem::path& path) {
    auto src = tags::Src::open(path);
    if (!src) return std::nullopt;
    return duration::from(*src);
}

}  // namespace kestrum_scan::duration
