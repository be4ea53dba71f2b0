// Feeds arbitrary bytes to the container sniffing and every tag reader behind it, through a real file.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "kestrum_scan/tags.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("kq-fuzz-tags-" + std::to_string(::getpid()));
    if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
        if (size) std::fwrite(data, 1, size, f);
        std::fclose(f);
    } else {
        return 0;
    }
    (void)kestrum_scan::tags::read(path);
    (void)kestrum_scan::tags::picture(path);
    return 0;
}
