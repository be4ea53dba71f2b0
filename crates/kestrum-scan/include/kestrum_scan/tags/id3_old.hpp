#pragma once
// Every file that begins with "ID3" (version 2 read here, 3 and 4 handed on), the tail tags
// (APEv2/APEv1 and ID3v1/1.1 at the end of a file), and the comment and lyrics frames.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "kestrum_scan/tags.hpp"

namespace kestrum_scan::tags::id3_old {

std::optional<Tags> v2(const Src& src);
// The earlier record with the tail tags' values in its empty slots; nothing when the result
// holds nothing.
std::optional<Tags> or_tail(const std::optional<Tags>& earlier, const Src& src);

// COMM (or COM) frame data as description, U+0000, comment.
std::optional<std::string> comm(std::string_view frame);
// USLT (or ULT) frame data: the lyrics after the content descriptor.
std::optional<std::string> uslt(std::string_view frame);

namespace ape {

// One APE item as the walk meets it; key upper-cased, type 0 text, 1 binary, 2 link.
struct Item {
    std::string key;
    unsigned type = 0;
    std::uint64_t value_pos = 0;  // window offset of the value
    std::uint64_t value_size = 0;
};

// Hands each item to `visit` until it returns true; a broken footer or item list ends the
// walk. Returns whether the visitor stopped it.
bool walk(const Src& src, std::uint64_t tag_end, const std::function<bool(const Item&)>& visit);

// The first result the visitor gives for an item, or nothing.
template <class F>
auto find(const Src& src, std::uint64_t tag_end, F&& visit) -> decltype(visit(src, Item{})) {
    decltype(visit(src, Item{})) out;
    walk(src, tag_end, [&](const Item& it) {
        out = visit(src, it);
        return out.has_value();
    });
    return out;
}

// Where the APE tag would end: the window size, or 128 bytes less when an ID3v1 tag is there.
std::uint64_t tag_end(const Src& src);

}  // namespace ape

}  // namespace kestrum_scan::tags::id3_old
