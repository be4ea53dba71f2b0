// Chapters from a cue sheet kept in an APE tag's CUESHEET item.
#include "kestrum_scan/chapters/ape.hpp"

#include <algorithm>

#include "kestrum_scan/chapters/cue.hpp"
#include "kestrum_scan/tags/id3_old.hpp"
#include "kestrum_sys/unicode.hpp"

namespace kestrum_scan::chapters::ape {

namespace uni = kestrum_sys::unicode;

std::optional<std::vector<Chapter>> cuesheet(const tags::Src& src) {
    namespace tape = tags::id3_old::ape;
    std::optional<std::string> sheet;
    // The item is never loaded whole before its size is known: the callback sees only key, type,
    // position and length, and the value is fetched afterwards.
    tape::walk(src, tape::tag_end(src), [&](const tape::Item& item) {
        if (item.key != "CUESHEET") return false;
        if (item.type == 0 && item.value_size <= cue::sheet_cap) sheet = src.exact(item.value_pos, item.value_size);
        return true;
    });
    if (!sheet) return std::nullopt;
    std::string text = uni::lenient(*sheet);
    // With no NUL, find gives npos, and min then keeps the whole text; otherwise the sheet ends
    // before its first NUL.
    text.resize(std::min(text.size(), text.find('\0')));
    return cue::parse(text, "");
}

}  // namespace kestrum_scan::chapters::ape
