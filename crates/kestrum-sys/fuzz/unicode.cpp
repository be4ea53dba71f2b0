// Lenient decoding, lower-casing and trimming of arbitrary bytes, with their invariants.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "kestrum_sys/unicode.hpp"

namespace u = kestrum_sys::unicode;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view in(reinterpret_cast<const char*>(data), size);
    const std::string fixed = u::lenient(in);
    if (!u::is_valid(fixed)) __builtin_trap();
    // Repair must leave valid input byte for byte as it is and must change any invalid input.
    if (u::is_valid(in) != (fixed == in)) __builtin_trap();
    if (u::encode(u::decode(in)) != fixed) __builtin_trap();
    if (!u::is_valid(u::lower(in))) __builtin_trap();
    if (u::length(in) != u::decode(in).size()) __builtin_trap();
    // Code points above U+FFFF take two UTF-16 units and others one, so this count cannot be the
    // smaller.
    if (u::utf16_length(in) < u::length(in)) __builtin_trap();
    const std::string_view t = u::trim(in);
    // An empty result may point anywhere.
    if (t.size() > in.size() || (t.data() < in.data() && !t.empty())) __builtin_trap();
    return 0;
}
