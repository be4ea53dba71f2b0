/*
 * Reads tags from a media file through a bounded, buffered window and picks the format reader by
 * the first bytes. read opens a Src and hands it to from; readers fetch bytes with at and exact
 * and report named values through Tags::set, where store cleans them and keeps the first one found
 * for a field. Pictures are reported as a place in the file, and picture fetches the bytes in a
 * separate step, except for Ogg, whose picture has to be decoded. g_reads counts file reads across
 * all threads.
 */
#include "kestrum_scan/tags.hpp"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>

#include "kestrum_scan/tags/flac.hpp"
#include "kestrum_scan/tags/id3_old.hpp"
#include "kestrum_scan/tags/mkv.hpp"
#include "kestrum_scan/tags/mp4.hpp"
#include "kestrum_scan/tags/wav.hpp"
#include "kestrum_sys/text.hpp"
#include "kestrum_sys/unicode.hpp"
#include "tags/bytes.hpp"

namespace kestrum_scan::tags {

namespace {

std::atomic<std::uint64_t> g_reads{0};

// Neighbouring headers are usually read one after another, so a miss reads this much ahead.
constexpr std::uint64_t ahead_len = 32 * 1024;

bool trimmed_away(char32_t c) { return c == 0 || c == 0xFEFF || kestrum_sys::unicode::is_white_space(c); }

// Trims white space, NULs and byte-order marks at both ends of valid UTF-8. The end is found
// scanning forward, on the same boundaries as decoding.
std::string_view trim_value(std::string_view s) {
    std::size_t b = 0;
    while (b < s.size()) {
        const auto st = kestrum_sys::unicode::step(s, b);
        if (!trimmed_away(st.c)) break;
        b += st.len;
    }
    // e moves only past a kept character, so inner white space survives and just the trailing run
    // is cut.
    std::size_t e = b;
    for (std::size_t pos = b; pos < s.size();) {
        const auto st = kestrum_sys::unicode::step(s, pos);
        pos += st.len;
        if (!trimmed_away(st.c)) e = pos;
    }
    return s.substr(b, e - b);
}

// Takes the part before a slash, so 3/12 gives 3. Zero counts as no number, which leaves the field
// open for a later tag.
std::optional<std::uint32_t> number(std::string_view v) {
    auto slash = v.find('/');
    if (slash != std::string_view::npos) v = v.substr(0, slash);
    auto n = kestrum_sys::text::decimal(kestrum_sys::unicode::trim(v), UINT32_MAX);
    if (!n || *n == 0) return std::nullopt;
    return static_cast<std::uint32_t>(*n);
}

// Gains are kept as whole hundredths of a decibel: -6.5 becomes -650. The finite check and the 60
// dB limit also keep the cast in range.
std::optional<std::int32_t> hundredths(double db) {
    if (!std::isfinite(db) || std::fabs(db) > 60.0) return std::nullopt;
    return static_cast<std::int32_t>(std::round(db * 100.0));
}

// White-space-separated words of valid UTF-8.
std::vector<std::string_view> words(std::string_view s, std::size_t most) {
    std::vector<std::string_view> out;
    std::size_t i = 0, start = 0;
    bool in_word = false;
    while (i < s.size() && out.size() < most) {
        const auto st = kestrum_sys::unicode::step(s, i);
        const bool ws = kestrum_sys::unicode::is_white_space(st.c);
        if (ws && in_word) {
            out.push_back(s.substr(start, i - start));
            in_word = false;
        } else if (!ws && !in_word) {
            start = i;
            in_word = true;
        }
        i += st.len;
    }
    if (in_word && out.size() < most) out.push_back(s.substr(start));
    return out;
}

// Uses the larger of the first two hexadecimal words, so the louder one sets the gain. 1000 is the
// reference: 000003E8 is 1000 and gives 0, while 00002710 is 10000 and gives -10 dB, stored as
// -1000. Zero is refused because its logarithm is not finite.
std::optional<std::int32_t> sound_check(std::string_view v) {
    auto w = words(v, 2);
    if (w.size() < 2) return std::nullopt;
    auto a = kestrum_sys::text::hex_number(w[0], UINT32_MAX);
    auto b = kestrum_sys::text::hex_number(w[1], UINT32_MAX);
    if (!a || !b) return std::nullopt;
    const std::uint64_t m = std::max(*a, *b);
    if (m == 0) return std::nullopt;
    return hundredths(-10.0 * std::log10(static_cast<double>(m) / 1000.0));
}

void store(Tags& t, std::string_view key, std::string_view raw, bool user_defined_allowed) {
    // Declared outside the branch because raw is pointed at it and must stay valid to the end of
    // the call.
    std::string repaired;
    if (!kestrum_sys::unicode::is_valid(raw)) {
        repaired = kestrum_sys::unicode::lenient(raw);
        raw = repaired;
    }
    auto v = trim_value(raw);
    if (v.empty()) return;
    auto k = bytes::ascii_upper(key);
    auto text = [&](std::optional<std::string>& slot) {
        // The first non-empty value wins, so a reader must set the source it prefers first.
        if (!slot) slot = std::string(v);
    };
    if (k == "TITLE")
        text(t.title);
    else if (k == "ARTIST")
        text(t.artist);
    else if (k == "ALBUMARTIST" || k == "ALBUM ARTIST")
        text(t.album_artist);
    else if (k == "ALBUM")
        text(t.album);
    else if (k == "LYRICS" || k == "UNSYNCEDLYRICS" || k == "UNSYNCED LYRICS")
        text(t.lyrics);
    else if (k == "TRACKNUMBER") {
        if (!t.track) t.track = number(v);
    } else if (k == "DISCNUMBER") {
        if (!t.disc) t.disc = number(v);
    } else if (k == "REPLAYGAIN_TRACK_GAIN" || k == "R128_TRACK_GAIN") {
        if (!t.track_gain) t.track_gain = set::gain(k, v);
    } else if (k == "REPLAYGAIN_ALBUM_GAIN" || k == "R128_ALBUM_GAIN") {
        if (!t.album_gain) t.album_gain = set::gain(k, v);
    } else if (k == "ITUNNORM") {
        if (!t.sound_check_gain) t.sound_check_gain = sound_check(v);
    } else if (k == "TXXX" && user_defined_allowed) {
        // Applied once only: a crafted value must not nest user-defined items without end.
        auto nul = v.find('\0');
        // The part before the first NUL becomes the key: REPLAYGAIN_TRACK_GAIN, NUL, -3 dB is
        // stored as if that tag had been set directly. Without a NUL nothing is stored.
        if (nul != std::string_view::npos) store(t, v.substr(0, nul), v.substr(nul + 1), false);
    }
}

}  // namespace

std::uint64_t reads_done() { return g_reads.load(std::memory_order_relaxed); }

std::optional<Src> Src::open(const std::filesystem::path& path) {
    // Opening a named pipe waits for a writer that never comes; only plain files hold tags.
    auto m = kestrum_sys::fs::stat(path);
    if (!m || m->type != kestrum_sys::fs::Type::file) return std::nullopt;
    auto f = kestrum_sys::fs::File::open_read(path);
    if (!f) return std::nullopt;
    auto n = f->size();
    if (!n) return std::nullopt;
    Src s;
    s.file = std::move(*f);
    s.size = *n;
    return s;
}

// Returns up to want bytes, fewer at the end of the window or above read_cap, so callers that need
// the full length use exact. A miss replaces the ahead buffer even though the method is const, so
// one Src must not be read from two threads at once.
std::optional<Bytes> Src::at(std::uint64_t offset, std::uint64_t want) const {
    if (offset > size) return std::nullopt;
    std::uint64_t n = std::min({want, size - offset, read_cap});
    if (n == 0) return Bytes();
    // Subtractions stand in for sums, which could overflow. After a read of 32768 bytes at 0, a
    // request for 50 bytes at 100 comes from memory.
    if (offset >= ahead_at && offset - ahead_at <= ahead.size() && n <= ahead.size() - (offset - ahead_at))
        return ahead.substr(static_cast<std::size_t>(offset - ahead_at), static_cast<std::size_t>(n));
    if (offset > UINT64_MAX - base) return std::nullopt;
    std::uint64_t len = std::min(std::max(n, ahead_len), size - offset);
    Bytes buf(static_cast<std::size_t>(len), '\0');
    g_reads.fetch_add(1, std::memory_order_relaxed);
    auto got = file.read(base + offset, std::span<char>(buf.data(), buf.size()));
    // Bytes read ahead may be missing, but the n bytes asked for must be there.
    if (!got || *got < n) return std::nullopt;
    buf.resize(*got);
    ahead = std::move(buf);
    ahead_at = offset;
    return ahead.substr(0, static_cast<std::size_t>(n));
}

std::optional<Bytes> Src::exact(std::uint64_t offset, std::uint64_t len) const {
    auto b = at(offset, len);
    if (!b || b->size() != len) return std::nullopt;
    return b;
}

// The new window holds a duplicate of the file, so it does not depend on this Src staying alive.
// len is taken as given, and a read that runs past the real end fails in at.
std::optional<Src> Src::view(std::uint64_t start, std::uint64_t len) const {
    if (start > UINT64_MAX - base) return std::nullopt;
    auto f = kestrum_sys::fs::duplicate(file);
    if (!f) return std::nullopt;
    Src s;
    s.file = std::move(*f);
    s.base = base + start;
    s.size = len;
    return s;
}

void Tags::set(std::string_view key, std::string_view value) { store(*this, key, value, true); }

namespace set {

std::optional<std::int32_t> gain(std::string_view key, std::string_view value) {
    // The test is case-sensitive; store passes the key in upper case. The value is in 1/256 dB,
    // and 5 dB is added to move from the R128 level to the ReplayGain one: -256 gives -1 + 5 = 4
    // dB, stored as 400.
    if (key.starts_with("R128_")) {
        auto v = kestrum_sys::text::signed_decimal(value, INT16_MIN, INT16_MAX);
        if (!v) return std::nullopt;
        return hundredths(*v / 256.0 + 5.0);
    }
    auto low = bytes::ascii_lower(value);
    std::string_view s = low;
    // -6.50 dB loses its unit, then the space, then the sign, and ends as -650.
    if (s.ends_with("db")) s.remove_suffix(2);
    s = kestrum_sys::unicode::trim(s);
    bool minus = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        minus = s[0] == '-';
        s.remove_prefix(1);
    }
    // Only plain decimal forms: no second sign, no "inf", "nan" or hexadecimal.
    if (s.empty() || !((s[0] >= '0' && s[0] <= '9') || s[0] == '.')) return std::nullopt;
    double d = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), d, std::chars_format::general);
    // Trailing characters make the whole value invalid rather than being cut off.
    if (ec != std::errc{} || p != s.data() + s.size()) return std::nullopt;
    return hundredths(minus ? -d : d);
}

}  // namespace set

// The MP4 mark sits at offset 4 and WAVE at offset 8, so those tests check the length first.
// Without a known mark the file still goes to or_tail, with no tags from its head.
std::optional<Tags> from(const Src& src) {
    auto head = src.at(0, 12);
    if (!head || head->size() < 4) return std::nullopt;
    std::string_view h = *head;
    if (h.starts_with("ID3")) return id3_old::or_tail(id3_old::v2(src), src);
    if (h.starts_with("OggS")) return flac::read_ogg(src);
    if (h.starts_with("fLaC")) return flac::read_flac(src);
    if (h.size() >= 8 && h.substr(4, 4) == "ftyp") return mp4::read(src);
    if (h.starts_with("\x1A\x45\xDF\xA3")) return mkv::read(src);
    if (h.size() >= 12 && h.starts_with("RIFF") && h.substr(8, 4) == "WAVE") return wav::read(src);
    return id3_old::or_tail(std::nullopt, src);
}

std::optional<Tags> read(const std::filesystem::path& path) {
    auto s = Src::open(path);
    if (!s) return std::nullopt;
    return from(*s);
}

bool is_ogg(const Src& s) {
    auto head = s.exact(0, 4);
    return head && *head == "OggS";
}

// The length comes from the file's own headers, so it is cut down before picture allocates a
// buffer of that size. An offset at or past the end leaves length 0.
std::optional<Picture> cover_place(const Src& s) {
    auto t = from(s);
    if (!t || !t->picture) return std::nullopt;
    Picture pic = *t->picture;
    // Never more than the file can hold, nor more than any cover handed out.
    std::uint64_t room = pic.offset < s.size ? s.size - pic.offset : 0;
    pic.length = std::min({pic.length, picture_cap, room});
    return pic;
}

std::optional<std::pair<std::string, Bytes>> picture(const std::filesystem::path& path) {
    auto s = Src::open(path);
    if (!s) return std::nullopt;
    // Ogg pictures are decoded once, here, not also by reading the tags first.
    if (is_ogg(*s)) return flac::ogg_cover(*s);
    // From here the offset points straight at the picture bytes. read_ogg reports offset 0, which
    // is no real place, so Ogg has to leave before this step.
    auto pic = cover_place(*s);
    if (!pic) return std::nullopt;
    Bytes out(static_cast<std::size_t>(pic->length), '\0');
    if (!out.empty()) {
        g_reads.fetch_add(1, std::memory_order_relaxed);
        auto got = s->file.read(pic->offset, std::span<char>(out.data(), out.size()));
        if (!got) return std::nullopt;
        // A short read yields a shorter picture rather than an error.
        out.resize(*got);
    }
    return std::make_pair(pic->mime, std::move(out));
}

}  // namespace kestrum_scan::tags
