// The search answer scan and curl's status line over arbitrary bytes. Any id that comes out
// must have the identifier's shape.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "kestrum_enrich/mb.hpp"
#include "kestrum_enrich/net.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto id = kestrum_enrich::mb::best(text); id && !kestrum_enrich::mb::is_mbid(*id)) std::abort();
    if (auto s = kestrum_enrich::net::split_status(text); s && s->second.size() >= size) std::abort();
    (void)kestrum_enrich::mb::lucene(text);
    return 0;
}
