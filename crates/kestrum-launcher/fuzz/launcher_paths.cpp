// The launcher's readers of request texts: byte ranges, entity-tag lists, URL paths of stick
// files, and the QR encoder over arbitrary text.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <unistd.h>

#include "kestrum_launcher/cache.hpp"
#include "kestrum_launcher/http.hpp"
#include "kestrum_launcher/qr.hpp"

namespace {
namespace stdfs = std::filesystem;

// A small stick made once: files to find, and links that lead out of media/.
struct Stick {
    stdfs::path dir, root;
    Stick() {
        dir = stdfs::temp_directory_path() / ("kq-fuzz-paths-" + std::to_string(::getpid()));
        std::error_code ec;
        stdfs::create_directories(dir / "media/My Songs", ec);
        stdfs::create_directories(dir / "cache/covers/music", ec);
        for (const char* f : {"media/My Songs/a.mp3", "media/b.mp3", "kestrum.toml", "cache/covers/music/front.jpg"})
            if (std::FILE* fp = std::fopen((dir / f).c_str(), "w")) std::fclose(fp);
        stdfs::create_symlink(dir / "kestrum.toml", dir / "media/out.mp3", ec);
        stdfs::create_directory_symlink(dir, dir / "media/up", ec);
        stdfs::create_directory_symlink(dir / "media/My Songs", dir / "media/in", ec);
        root = stdfs::canonical(dir, ec);
    }
    ~Stick() {
        std::error_code ec;
        stdfs::remove_all(dir, ec);
    }
};

const stdfs::path& stick() {
    static const Stick s;
    return s.root;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view in(reinterpret_cast<const char*>(data), size);
    std::uint64_t file_size = 0;
    for (std::size_t i = 0; i < 8 && i < in.size(); ++i) file_size = file_size << 8 | static_cast<unsigned char>(in[i]);
    if (auto r = kestrum_launcher::http::range(in, file_size)) {
        if (r->first > r->last || r->last >= file_size) __builtin_trap();
    }
    (void)kestrum_launcher::cache::fresh(in, "\"m1-2-3\"");
    (void)kestrum_launcher::cache::range(in, in, "\"m1-2-3\"");
    if (auto p = kestrum_launcher::http::media_path(stick(), in)) {
        auto s = p->native();
        auto media = (stick() / "media/").native(), covers = (stick() / "cache/covers/").native();
        if (!s.starts_with(media) && !s.starts_with(covers)) __builtin_trap();
    }
    (void)kestrum_launcher::http::content_type(in);
    // The encoder is slow next to the rest; a marked share of the inputs reaches it.
    if (size < 200 && !in.empty() && in[0] == 'Q') (void)kestrum_launcher::qr::svg(in);
    return 0;
}
