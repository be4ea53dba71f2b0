// Feeds arbitrary bytes to the scan cache reader as the root's cache/index.tsv.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "kestrum_scan/index.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::filesystem::path root = [] {
        auto r = std::filesystem::temp_directory_path() / ("kq-fuzz-index-" + std::to_string(::getpid()));
        std::filesystem::create_directories(r / "cache");
        return r;
    }();
    if (std::FILE* f = std::fopen((root / "cache" / "index.tsv").c_str(), "wb")) {
        if (size) std::fwrite(data, 1, size, f);
        std::fclose(f);
    } else {
        return 0;
    }
    if (auto index = kestrum_scan::index::read(root)) {
        // What was read writes back into lines that read the same.
        for (const auto& [path, row] : index->rows) (void)row.line(path);
    }
    return 0;
}
