// The WebVTT conversion over arbitrary text; the first byte picks an SRT or another name.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "kestrum_scan/subs.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view name = (data[0] & 1) ? "film.en.SRT" : "film.vtt";
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::string out = kestrum_scan::subs::to_vtt(name, text);
    if ((data[0] & 1) && out.compare(0, 8, "WEBVTT\n\n") != 0) __builtin_trap();
    return 0;
}
