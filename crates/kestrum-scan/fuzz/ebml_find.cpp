// Feeds arbitrary bytes, as a Matroska file, to the EBML reader and every Matroska reader on it.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "kestrum_scan/chapters/more.hpp"
#include "kestrum_scan/duration/ebml.hpp"
#include "kestrum_scan/duration/mkv.hpp"
#include "kestrum_scan/tags/mkv.hpp"

// Runs one input through the EBML code twice: the in-memory parsers take the bytes directly, then
// the readers that need a Src get them through a scratch file. Results are discarded, so only a
// crash, hang or sanitizer report counts.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace ebml = kestrum_scan::duration::ebml;
    static const std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("kq-fuzz-ebml-" + std::to_string(::getpid()));
    // Mode wb truncates, so a short input keeps no tail of a longer earlier one.
    if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
        if (size) std::fwrite(data, 1, size, f);
        std::fclose(f);
    } else {
        return 0;
    }
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    (void)ebml::header(bytes, 0);
    for (const auto& k : ebml::kids(bytes)) (void)ebml::kids(k.data);
    (void)ebml::codec_ids(bytes);

    auto src = kestrum_scan::tags::Src::open(path);
    if (!src) return 0;
    // Reading back each range found also tries starts and sizes taken from the input on the
    // bounded read.
    for (std::uint32_t id : {0x1549A966u, 0x1654AE6Bu, 0x1254C367u})
        if (auto r = ebml::find(*src, id)) (void)src->at(r->start, r->size);
    (void)ebml::entries(*src, 0, src->size);
    (void)kestrum_scan::duration::mkv::seconds(*src);
    (void)kestrum_scan::duration::mkv::picture(*src);
    (void)kestrum_scan::tags::mkv::read(*src);
    (void)kestrum_scan::chapters::more::matroska(*src);
    return 0;
}
