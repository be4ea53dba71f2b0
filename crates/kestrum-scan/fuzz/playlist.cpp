// Every playlist reader and the resolver over arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "kestrum_scan/playlist.hpp"
#include "kestrum_sys/unicode.hpp"

namespace pl = kestrum_scan::playlist;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Two paths share the name 1.mp3 and differ only in the album folder, so a bare file name is
    // ambiguous here.
    static const pl::Known known{"media/music/A/B/1.mp3", "media/music/A/C/1.mp3", "media/music/Mixes/x.flac",
                                 "media/video/V/v.mkv"};
    std::string text = kestrum_sys::unicode::lenient(std::string_view(reinterpret_cast<const char*>(data), size));
    for (const std::string& lines : {text, pl::io::pls_lines(text), pl::xml::xspf_lines(text), pl::xml::asx_lines(text),
                                     pl::xml::wpl_lines(text)}) {
        auto [resolved, count] = pl::parse_counted(lines, "media/music/Mixes", known);
        // Entries may drop out, but resolving must not yield more paths than were counted, nor a
        // path outside known; a trap turns either into a crash the fuzzer reports.
        if (resolved.size() > count) __builtin_trap();
        for (const auto& r : resolved)
            if (!known.contains(r)) __builtin_trap();
    }
    (void)pl::xml::unentity(text);
    (void)pl::xml::unpercent(text);
    return 0;
}
