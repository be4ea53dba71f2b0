// Feeds arbitrary bytes to the chapter list (every container source), and to the CUE sheet
// parser and the chapter sources that the head would not pick.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "kestrum_scan/chapters.hpp"
#include "kestrum_scan/chapters/ape.hpp"
#include "kestrum_scan/chapters/cue.hpp"
#include "kestrum_scan/chapters/flac.hpp"
#include "kestrum_scan/chapters/id3.hpp"
#include "kestrum_scan/chapters/more.hpp"
#include "kestrum_scan/chapters/qt.hpp"
#include "kestrum_scan/chapters/wav.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace ch = kestrum_scan::chapters;
    // A folder of its own, so the sheet-beside lookup lists only this file.
    static const std::filesystem::path dir = [] {
        auto d = std::filesystem::temp_directory_path() / ("kq-fuzz-chapters-" + std::to_string(::getpid()));
        std::filesystem::create_directories(d);
        return d;
    }();
    static const std::filesystem::path path = dir / "input.bin";
    if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
        if (size) std::fwrite(data, 1, size, f);
        std::fclose(f);
    } else {
        return 0;
    }
    (void)ch::read(path);
    (void)ch::cue::parse(std::string_view(reinterpret_cast<const char*>(data), size), "input.bin");
    if (auto src = kestrum_scan::tags::Src::open(path)) {
        (void)ch::id3::read(*src);
        (void)ch::ape::cuesheet(*src);
        (void)ch::qt::nero(*src);
        (void)ch::qt::read(*src);
        (void)ch::more::from_comments(*src, true);
        (void)ch::flac::cuesheet(*src);
        (void)ch::wav::read(*src);
    }
    return 0;
}
