/*
 * Reads the chapters of MP4 files in two forms. nero takes the ready-made list in the chpl box,
 * while read follows a track reference to a text track whose samples are the titles. For that
 * track, starts works out when each sample begins and offsets where its bytes lie, and the two
 * lists are paired by index. A missing box gives nullopt, and the dispatch in chapters.cpp calls
 * read when nero finds nothing.
 */
#include "kestrum_scan/chapters/qt.hpp"

#include <algorithm>

#include "kestrum_scan/tags/id3.hpp"
#include "kestrum_sys/unicode.hpp"
#include "tags/bytes.hpp"

namespace kestrum_scan::chapters::qt {

namespace mp4 = tags::mp4;

namespace {

// Table counts are 32-bit numbers from the file, so expanding them without a limit could fill
// memory. Both starts and offsets stop here.
constexpr std::size_t sample_cap = 1000;
// Bounds the search for trak boxes; tracks after this many are not looked at.
constexpr int trak_limit = 65;

using tags::bytes::be32;
using tags::bytes::be64;
using tags::bytes::sat_add;
using tags::bytes::u8;

std::optional<std::string> payload(const tags::Src& src, const mp4::Range& r) {
    // A range that ends at or before its start asks for zero bytes, as the unsigned subtraction
    // would wrap.
    return src.at(r.start, r.end > r.start ? r.end - r.start : 0);
}

std::optional<std::string> child_payload(const tags::Src& src, const mp4::Range& in, std::string_view type) {
    auto r = mp4::child(src, in.start, in.end, type);
    if (!r) return std::nullopt;
    return payload(src, *r);
}

// Entries of `size` bytes from offset 8, as many as the count at 4 says and whole ones fit.
std::vector<std::string_view> entries(std::string_view p, std::size_t size) {
    std::vector<std::string_view> out;
    if (p.size() < 8) return out;
    const std::uint64_t n = std::min<std::uint64_t>(be32(p, 4), (p.size() - 8) / size);
    out.reserve(static_cast<std::size_t>(n));
    for (std::uint64_t k = 0; k < n; ++k) out.push_back(p.substr(8 + static_cast<std::size_t>(k) * size, size));
    return out;
}

// A box's field at payload offset 20 (version 1) or 12 (other versions).
std::optional<std::uint32_t> versioned32(std::string_view p) {
    // Version 1 boxes store two 8-byte times ahead of the field instead of two 4-byte ones: 4 + 16
    // = 20 against 4 + 8 = 12. The same layout serves the track id in tkhd and the time scale in
    // mdhd.
    const std::size_t at = !p.empty() && u8(p, 0) == 1 ? 20 : 12;
    if (p.size() < at + 4) return std::nullopt;
    return be32(p, at);
}

}  // namespace

// The results are views into p, so the payload must outlive them.
std::vector<std::string_view> table(std::string_view p) { return entries(p, 8); }

// A list cut short gives nullopt and not a partial list, so the caller can still try the text
// track.
std::optional<std::vector<Chapter>> nero(const tags::Src& src) {
    auto moov = mp4::child(src, 0, src.size, "moov");
    if (!moov) return std::nullopt;
    auto udta = mp4::child(src, moov->start, moov->end, "udta");
    if (!udta) return std::nullopt;
    auto p = child_payload(src, *udta, "chpl");
    if (!p || p->empty()) return std::nullopt;
    const std::string_view b = *p;
    // Version 0 has the count right after the version and flags; other versions have four more
    // bytes in between.
    const std::size_t count_at = u8(b, 0) == 0 ? 4 : 8;
    if (b.size() <= count_at) return std::nullopt;
    const std::size_t count = static_cast<std::size_t>(u8(b, count_at));
    if (count == 0) return std::nullopt;
    std::vector<Chapter> out;
    std::size_t pos = count_at + 1;
    for (std::size_t k = 0; k < count; ++k) {
        // pos never passes b.size(), because the title length is checked before it is added, so
        // this subtraction cannot wrap.
        if (9 > b.size() - pos) return std::nullopt;
        const std::uint64_t start = be64(b, pos);
        const std::size_t len = static_cast<std::size_t>(u8(b, pos + 8));
        pos += 9;
        if (len > b.size() - pos) return std::nullopt;
        // Start times are in units of 100 ns: 50000000 / 10000 = 5000 ms.
        out.push_back({kestrum_sys::unicode::lenient(b.substr(pos, len)), start / 10000});
        pos += len;
    }
    return out;
}

// Returns the raw stts payload, the run-length table of sample durations that starts expands.
std::optional<std::string> path(const tags::Src& src, const mp4::Range& stbl) {
    return child_payload(src, stbl, "stts");
}

// Each entry is a count and a duration in units of 1 / scale second. With scale 600, an entry of 3
// samples of 1200 gives 0, 2000 and 4000 ms.
std::vector<std::uint64_t> starts(std::string_view stts, std::uint32_t scale) {
    std::vector<std::uint64_t> out;
    if (scale == 0) return out;
    std::uint64_t t = 0;
    for (auto e : table(stts)) {
        const std::uint32_t count = be32(e, 0), delta = be32(e, 4);
        for (std::uint32_t k = 0; k < count; ++k) {
            if (out.size() >= sample_cap) return out;
            // When t * 1000 would overflow, the time becomes UINT64_MAX / scale. No smaller t can
            // give more than that, so the list never goes backwards.
            out.push_back(t > UINT64_MAX / 1000 ? UINT64_MAX / scale : t * 1000 / scale);
            t = sat_add(t, delta);
        }
    }
    return out;
}

// Gives the file offset and size of each sample, in sample order. stsz holds the sizes, stsc how
// many samples a chunk has, and stco or co64 where the chunks start.
std::optional<std::vector<Sample>> offsets(const tags::Src& src, const mp4::Range& stbl) {
    auto stsz = child_payload(src, stbl, "stsz");
    if (!stsz || stsz->size() < 12) return std::nullopt;
    // A nonzero value is the size shared by every sample; zero means a table of sizes follows from
    // byte 12.
    const std::uint32_t fixed = be32(*stsz, 4);
    const std::size_t limit = std::min<std::uint32_t>(be32(*stsz, 8), sample_cap);

    auto stsc = child_payload(src, stbl, "stsc");
    if (!stsc) return std::nullopt;
    auto runs = entries(*stsc, 12);

    std::vector<std::uint64_t> chunks;
    // stco holds 32-bit chunk offsets and co64 64-bit ones; co64 is consulted only if stco is
    // absent.
    if (auto stco = child_payload(src, stbl, "stco")) {
        for (auto e : entries(*stco, 4)) chunks.push_back(be32(e, 0));
    } else if (auto co64 = child_payload(src, stbl, "co64")) {
        for (auto e : entries(*co64, 8)) chunks.push_back(be64(e, 0));
    } else {
        return std::nullopt;
    }

    // A chunk takes the samples-per-chunk of the last stsc entry, in table order, whose first
    // chunk is at most its number. Sorting the entries by first chunk and keeping the highest
    // table index seen so far gives that answer for every chunk in one pass, where a search per
    // chunk would cost chunks times entries on a crafted table.
    std::vector<std::pair<std::uint32_t, std::size_t>> by_first;  // (first chunk, table index)
    by_first.reserve(runs.size());
    for (std::size_t k = 0; k < runs.size(); ++k) by_first.emplace_back(be32(runs[k], 0), k);
    std::stable_sort(by_first.begin(), by_first.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

    std::vector<Sample> out;
    std::size_t next = 0;
    std::optional<std::size_t> best;
    for (std::size_t c = 0; c < chunks.size() && out.size() < limit; ++c) {
        // stsc numbers chunks from 1. With runs (1, 3 samples) and (3, 1 sample), chunks 1 and 2
        // hold three samples each and chunk 3 onwards one.
        const std::uint64_t number = std::uint64_t{c} + 1;
        while (next < by_first.size() && by_first[next].first <= number) {
            best = std::max(best.value_or(0), by_first[next].second);
            ++next;
        }
        // A chunk ahead of every run counts as holding one sample.
        std::uint64_t per = best ? be32(runs[*best], 4) : 1;
        per = std::min<std::uint64_t>(per, sample_cap);
        std::uint64_t o = chunks[c];
        for (std::uint64_t k = 0; k < per && out.size() < limit; ++k) {
            std::uint32_t size = fixed;
            if (size == 0) {
                // out.size() is the index of the sample being placed, so sample 2 has its size at
                // byte 20. A table shorter than the samples it should cover fails the whole call.
                const std::size_t at = 12 + 4 * out.size();
                if (at > stsz->size() || 4 > stsz->size() - at) return std::nullopt;
                size = be32(*stsz, at);
            }
            out.push_back({o, size});
            // Samples of one chunk lie end to end, so the next begins where this one stops.
            o = sat_add(o, size);
        }
    }
    return out;
}

std::optional<std::vector<Chapter>> read(const tags::Src& src) {
    auto moov = mp4::child(src, 0, src.size, "moov");
    if (!moov) return std::nullopt;

    std::vector<mp4::Range> traks;
    std::uint64_t search = moov->start;
    while (traks.size() < static_cast<std::size_t>(trak_limit)) {
        auto t = mp4::child(src, search, moov->end, "trak");
        // The end test makes sure the search moves forward; a box that did not would be found
        // again and again.
        if (!t || t->end <= search) break;
        traks.push_back(*t);
        search = t->end;
    }

    // References are gathered from every track first, since the chapter track may come before or
    // after the track that refers to it.
    std::vector<std::uint32_t> ids;
    for (const auto& t : traks) {
        auto tref = mp4::child(src, t.start, t.end, "tref");
        if (!tref) continue;
        if (auto chap = child_payload(src, *tref, "chap"))
            for (std::size_t k = 0; 4 <= chap->size() - k; k += 4) ids.push_back(be32(*chap, k));
    }

    // Points into traks, which must not change from here on. The first referenced track in file
    // order is used.
    const mp4::Range* track = nullptr;
    for (const auto& t : traks) {
        auto tkhd = child_payload(src, t, "tkhd");
        if (!tkhd) continue;
        auto id = versioned32(*tkhd);
        if (id && std::find(ids.begin(), ids.end(), *id) != ids.end()) {
            track = &t;
            break;
        }
    }
    if (!track) return std::nullopt;

    auto mdia = mp4::child(src, track->start, track->end, "mdia");
    if (!mdia) return std::nullopt;
    auto mdhd = child_payload(src, *mdia, "mdhd");
    if (!mdhd) return std::nullopt;
    auto scale = versioned32(*mdhd);
    if (!scale) return std::nullopt;
    auto minf = mp4::child(src, mdia->start, mdia->end, "minf");
    if (!minf) return std::nullopt;
    auto stbl = mp4::child(src, minf->start, minf->end, "stbl");
    if (!stbl) return std::nullopt;

    auto stts = path(src, *stbl);
    if (!stts) return std::nullopt;
    // starts returns nothing for a scale of zero, so one unit a second is used instead.
    const auto times = starts(*stts, *scale == 0 ? 1 : *scale);
    auto places = offsets(src, *stbl);
    if (!places) return std::nullopt;

    std::vector<Chapter> out;
    // The time and place tables can disagree on the number of samples; those lacking either are
    // left out.
    const std::size_t n = std::min(times.size(), places->size());
    for (std::size_t k = 0; k < n; ++k) {
        const Sample& s = (*places)[k];
        auto b = src.at(s.offset, std::min<std::uint32_t>(s.size, 4096));
        // One sample that cannot be read, or is too short for its length field, gives up the whole
        // list.
        if (!b || b->size() < 2) return std::nullopt;
        // The title follows a 2-byte big-endian length: 00 05 means five bytes. The length is held
        // to what was read, at most 4096 bytes with the field.
        const std::size_t len = std::min<std::size_t>(u8(*b, 0) << 8 | u8(*b, 1), b->size() - 2);
        const std::string_view text = std::string_view(*b).substr(2, len);
        std::string title;
        // A byte order mark, in either order, marks the title as UTF-16; without one it is taken
        // as UTF-8.
        if (text.size() >= 2 &&
            ((u8(text, 0) == 0xFF && u8(text, 1) == 0xFE) || (u8(text, 0) == 0xFE && u8(text, 1) == 0xFF)))
            title = tags::id3::utf16(text, true);
        else
            title = kestrum_sys::unicode::lenient(text);
        out.push_back({std::move(title), times[k]});
    }
    return out;
}

}  // namespace kestrum_scan::chapters::qt
