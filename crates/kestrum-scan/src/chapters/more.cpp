// Chapter sources of ID3 tags, Vorbis comments and RIFF/WAVE files.
#include <algorithm>
#include <map>

#include "kestrum_scan/chapters/cue.hpp"
#include "kestrum_scan/chapters/id3.hpp"
#include "kestrum_scan/chapters/more.hpp"
#include "kestrum_scan/chapters/wav.hpp"
#include "kestrum_scan/tags/flac.hpp"
#include "kestrum_scan/tags/id3.hpp"
#include "kestrum_sys/text.hpp"
#include "kestrum_sys/unicode.hpp"
#include "tags/bytes.hpp"

namespace kestrum_scan::chapters {

namespace uni = kestrum_sys::unicode;

namespace {

constexpr std::size_t chapter_cap = 1000;

using tags::bytes::ascii_upper;
using tags::bytes::be24;
using tags::bytes::be32;
using tags::bytes::le32;
using tags::bytes::sat_add;
using tags::bytes::u8;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

using kestrum_sys::text::decimal;

}  // namespace

namespace id3 {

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
    if ((version != 3 && version != 4) || (flags & 0x80)) return std::nullopt;
    const std::uint64_t size = tags::id3::synchsafe(std::string_view(*head).substr(6, 4));
    const std::uint64_t tag_end = 10 + size;

    std::uint64_t pos = 10;
    if (flags & 0x40) {
        auto ext = src.at(10, 4);
        if (!ext) return std::nullopt;
        if (version == 4) {
            pos = 10 + std::uint64_t{tags::id3::synchsafe(*ext)};
        } else {
            if (ext->size() < 4) return std::nullopt;
            pos = 14 + std::uint64_t{be32(*ext, 0)};
        }
    }
    if (pos > size) return std::vector<Chapter>{};

    auto frame_size = [&](std::string_view h) -> std::uint64_t {
        return version == 4 ? tags::id3::synchsafe(h.substr(4, 4)) : be32(h, 4);
    };

    std::vector<Chapter> found;
    std::optional<std::string> sheet;
    for (int n = 0; n < frame_limit && found.size() < chapter_cap; ++n) {
        if (10 > tag_end - pos) break;
        auto h = src.exact(pos, 10);
        if (!h) return std::nullopt;
        if ((*h)[0] == 0) break;
        const std::uint64_t fsize = frame_size(*h);
        if (fsize > tag_end - pos - 10) break;
        const std::string_view id = std::string_view(*h).substr(0, 4);
        const std::uint64_t body = pos + 10;

        if (id == "CHAP") {
            auto p = src.at(body, std::min<std::uint64_t>(fsize, 65536));
            const auto nul = p ? p->find('\0') : std::string::npos;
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
                if (!broken) found.push_back({std::move(title), start});
            }
        } else if (id == "TXXX" && !sheet) {
            const unsigned fmt = u8(*h, 9);
            const bool changed = version == 4 ? (fmt & 0x0F) != 0 : (fmt & 0xE0) != 0;
            if (!changed) {
                auto p = src.at(body, std::min<std::uint64_t>(fsize, cue::sheet_cap));
                auto text = p ? tags::id3::decode(*p) : std::nullopt;
                const auto nul = text ? text->find('\0') : std::string::npos;
                if (nul != std::string::npos && nul == 8 && ascii_upper(text->substr(0, 8)) == "CUESHEET") {
                    std::string_view rest = std::string_view(*text).substr(9);
                    while (rest.starts_with("\xEF\xBB\xBF")) rest.remove_prefix(3);
                    sheet = std::string(rest);
                }
            }
        }
        pos = body + fsize;
    }
    if (!found.empty()) return found;
    if (sheet) return cue::parse(*sheet, "");
    return std::vector<Chapter>{};
}

}  // namespace id3

namespace more {

namespace {

// [hours:]minutes:seconds[.fraction] in ms.
std::optional<std::uint64_t> comment_time(std::string_view v) {
    v = uni::trim(v);
    std::vector<std::string_view> parts;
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
    parts.back() = last;
    std::uint64_t total = 0;
    for (auto p : parts) {
        auto n = decimal(p);
        if (!n || total > (UINT64_MAX - *n) / 60) return std::nullopt;
        total = total * 60 + *n;
    }
    // The first three digits, padded on the right, are the milliseconds; the rest only checked.
    if (!std::all_of(fraction.begin(), fraction.end(), is_digit)) return std::nullopt;
    std::string ms_digits(fraction.substr(0, 3));
    ms_digits.resize(3, '0');
    const std::uint64_t ms = decimal(ms_digits, 999, kestrum_sys::text::Plus::refused).value_or(0);
    if (total > (UINT64_MAX - ms) / 1000) return std::nullopt;
    return total * 1000 + ms;
}

std::optional<std::string> flac_comment_block(const tags::Src& src) {
    std::uint64_t pos = 4;
    for (int n = 0; n < 128; ++n) {
        auto h = src.exact(pos, 4);
        if (!h) return std::nullopt;
        const unsigned b0 = u8(*h, 0);
        const std::uint64_t len = be24(*h, 1);
        if ((b0 & 0x7F) == 4) return src.exact(pos + 4, len);
        if (b0 & 0x80) return std::nullopt;
        pos += 4 + len;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::vector<Chapter>> from_comments(const tags::Src& src, bool flac) {
    auto list = flac ? flac_comment_block(src) : tags::flac::ogg_comments(src);
    if (!list) return std::nullopt;
    const std::string_view s = *list;
    if (s.size() < 4) return std::vector<Chapter>{};
    const std::uint64_t vendor = le32(s, 0);
    if (vendor > s.size() - 4 || 4 > s.size() - 4 - vendor) return std::vector<Chapter>{};
    std::size_t pos = 4 + static_cast<std::size_t>(vendor);
    const std::uint32_t count = std::min<std::uint32_t>(le32(s, pos), 10000);
    pos += 4;

    struct Entry {
        std::optional<std::uint64_t> start;
        std::string title;
    };
    std::map<std::string, Entry> map;
    std::optional<std::string> sheet;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (4 > s.size() - pos) break;
        const std::uint32_t len = le32(s, pos);
        if (len > s.size() - pos - 4) break;
        const std::string_view c = s.substr(pos + 4, len);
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
        if (d == 7 || d > 10) continue;
        Entry& e = map[key.substr(7, d - 7)];
        const std::string_view rest = std::string_view(key).substr(d);
        if (rest.empty()) {
            if (!e.start) e.start = comment_time(value);
        } else if (rest == "NAME") {
            if (e.title.empty()) e.title = std::string(value);
        }
    }
    std::vector<Chapter> out;
    for (auto& [digits, e] : map)
        if (e.start) out.push_back({std::move(e.title), *e.start});
    if (!out.empty()) return out;
    if (sheet) return cue::parse(*sheet, "");
    return out;
}

}  // namespace more

namespace wav {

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
        const std::uint64_t len = std::min<std::uint64_t>(le32(*h, 4), src.size - data);
        const std::uint64_t want = std::min(len, payload_cap);
        if (id == "fmt ") {
            auto b = src.at(data, want);
            rate = b && b->size() >= 8 ? le32(*b, 4) : 0;
        } else if (id == "cue ") {
            auto b = src.at(data, want);
            cues.clear();
            const std::uint64_t count = b && b->size() >= 4 ? le32(*b, 0) : 0;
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
                            labels[le32(sub, 0)] = uni::lenient(t.substr(0, t.find('\0')));
                        }
                        q += 8 + size;
                        if (size & 1) {
                            if (q >= l.size()) break;
                            ++q;
                        }
                    }
                }
            }
        } else if (id == "id3 " || id == "ID3 ") {
            if (auto v = src.view(data, len)) {
                auto found = id3::read(*v);
                if (found && !found->empty()) return found;
            }
        }
        p = sat_add(sat_add(data, len), len & 1);
    }
    if (rate == 0) return std::nullopt;
    std::vector<Chapter> out;
    for (const auto& [id, sample] : cues) {
        auto it = labels.find(id);
        out.push_back({it == labels.end() ? "" : it->second, std::uint64_t{sample} * 1000 / rate});
    }
    return out;
}

}  // namespace wav

}  // namespace kestrum_scan::chapters
