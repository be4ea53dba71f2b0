// The launcher's readers of request texts: byte ranges, entity-tag lists, URL paths of stick
// files, and the QR encoder over arbitrary text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "kestrum_launcher/cache.hpp"
#include "kestrum_launcher/http.hpp"
#include "kestrum_launcher/qr.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view in(reinterpret_cast<const char*>(data), size);
    std::uint64_t file_size = 0;
    for (std::size_t i = 0; i < 8 && i < in.size(); ++i) file_size = file_size << 8 | static_cast<unsigned char>(in[i]);
    if (auto r = kestrum_launcher::http::range(in, file_size)) {
        if (r->first > r->last || r->last >= file_size) __builtin_trap();
    }
    (void)kestrum_launcher::cache::fresh(in, "\"m1-2-3\"");
    (void)kestrum_launcher::cache::range(in, in, "\"m1-2-3\"");
    (void)kestrum_launcher::http::media_path("/nonexistent-kestrum-root", in);
    (void)kestrum_launcher::http::content_type(in);
    // The encoder is slow next to the rest; a marked share of the inputs reaches it.
    if (size < 200 && !in.empty() && in[0] == 'Q') (void)kestrum_launcher::qr::svg(in);
    return 0;
}
