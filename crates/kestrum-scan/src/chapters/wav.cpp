// Chapters of RIFF/WAVE files: cue points named by their labels, or an ID3 chunk's chapters.
#include "kestrum_scan/chapters/wav.hpp"

#include <map>

#include "kestrum_scan/chapters/id3.hpp"
#include "kestrum_sys/unicode.hpp"
#include "tags/bytes.hpp"

namespace kestrum_scan::chapters::wav {

namespace uni = kestrum_sys::unicode;

using tags::bytes::le32;
using tags::bytes::sat_add;

// Gathers the rate, cue points and labels in one walk and joins them only after the loop, so chunk
// order does not matter. A non-empty chapter list from an ID3 chunk ends the walk at once and wins
// over any cues. With a rate but no cues the result is an empty list, not nullopt.
std::optional<std::vector<Chapter>> read(const tags::Src& src) {
    constexpr std::uint64_t payload_cap = 262144;
    std::uint64_t rate = 0, p = 12;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> cues;  // (id, sample offset)
    std::map<std::uint32_t, std::string> labels;
    for (int n = 0; n < 64; ++n) {
        auto h = src.exact(p, 8);
        if (!h) break;
        const std::string_view id = std::string_view(*h).substr(0, 4);
        const std::uint64_t data = p + 8;  // exact() succeeded, so this lies inside the window
        // A declared length running past the end is cut to what is there, so a truncated last
        // chunk is still read.
        const std::uint64_t len = std::min<std::uint64_t>(le32(*h, 4), src.size - data);
        const std::uint64_t want = std::min(len, payload_cap);
        if (id == "fmt ") {
            auto b = src.at(data, want);
            rate = b && b->size() >= 8 ? le32(*b, 4) : 0;
        } else if (id == "cue ") {
            auto b = src.at(data, want);
            // A later cue chunk replaces an earlier one, while labels from several lists add up.
            cues.clear();
            const std::uint64_t count = b && b->size() >= 4 ? le32(*b, 0) : 0;
            // A cue record takes 24 bytes, with its id at 0 and its sample offset at 20. The
            // smaller of the stated and the whole records present bounds the loop.
            const std::uint64_t whole = b && b->size() >= 4 ? (b->size() - 4) / 24 : 0;
            for (std::uint64_t k = 0; k < std::min(count, whole); ++k) {
                const std::size_t r = 4 + static_cast<std::size_t>(k) * 24;
                cues.emplace_back(le32(*b, r), le32(*b, r + 20));
            }
        } else if (id == "LIST") {
            auto type = src.exact(data, 4);
            if (len >= 4 && type && *type == "adtl") {
                if (auto b = src.at(data, want)) {
                    const std::string_view l = *b;
                    std::size_t q = 4;
                    while (8 <= l.size() - q) {
                        const std::size_t size = le32(l, q + 4);
                        if (size > l.size() - q - 8) break;
                        const std::string_view sub = l.substr(q + 8, size);
                        if (l.substr(q, 4) == "labl" && sub.size() >= 4) {
                            const std::string_view t = sub.substr(4);
                            // The text ends at its first NUL, or runs to the chunk's end without
                            // one. A repeated id keeps the last label.
                            labels[le32(sub, 0)] = uni::lenient(t.substr(0, t.find('\0')));
                        }
                        q += 8 + size;
                        // Odd-sized chunks carry a pad byte that their size leaves out. Checking q
                        // first keeps it at most l.size(), so the unsigned subtraction in the loop
                        // condition cannot wrap.
                        if (size & 1) {
                            if (q >= l.size()) break;
                            ++q;
                        }
                    }
                }
            }
        } else if (id == "id3 " || id == "ID3 ") {
            if (auto v = src.view(data, len)) {
                auto found = chapters::id3::read(*v);
                if (found && !found->empty()) return found;
            }
        }
        p = sat_add(sat_add(data, len), len & 1);
    }
    if (rate == 0) return std::nullopt;
    std::vector<Chapter> out;
    for (const auto& [id, sample] : cues) {
        auto it = labels.find(id);
        // Sample offsets become milliseconds: 88200 at 44100 Hz gives 2000. Widening to 64 bits
        // first keeps the product from overflowing.
        out.push_back({it == labels.end() ? "" : it->second, std::uint64_t{sample} * 1000 / rate});
    }
    return out;
}

}  // namespace kestrum_scan::chapters::wav
