// Feeds arbitrary bytes to the play-length measurement of every container, through a real file.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "kestrum_scan/duration.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace duration = kestrum_scan::duration;
    static const std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("kq-fuzz-duration-" + std::to_string(::getpid()));
    if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
        if (size) std::fwrite(data, 1, size, f);
        std::fclose(f);
    } else {
        return 0;
    }
    auto src = kestrum_scan::tags::Src::open(path);
    if (!src) return 0;
    (void)duration::from(*src);
    // Each measurement on its own too, whatever the head says.
    (void)duration::ogg(*src);
    (void)duration::wav(*src);
    (void)duration::avi(*src);
    (void)duration::flac(*src);
    (void)duration::mp4(*src);
    (void)duration::mpeg(*src);
    return 0;
}
