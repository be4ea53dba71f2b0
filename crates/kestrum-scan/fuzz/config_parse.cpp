// The settings reader over arbitrary text, with every accessor asked.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "kestrum_scan/config.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto cfg = kestrum_scan::config::Config::parse(text);
    (void)cfg.name();
    (void)cfg.style();
    (void)cfg.enrichment();
    (void)cfg.accent();
    (void)cfg.get("label");
    return 0;
}
