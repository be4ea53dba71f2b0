// The readers of volume facts over arbitrary bytes: mountinfo lines and PowerShell answers.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "kestrum_sys/volume.hpp"

namespace v = kestrum_sys::volume;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto all = v::mounts::parse(text);
    for (const auto& m : all)
        if (m.point.empty() || m.point.front() != '/') __builtin_trap();
    if (!all.empty()) {
        // The path looked up is itself a listed mount point, so some mount must hold it, and the
        // one chosen may not have a shorter point.
        auto m = v::mounts::holding(all, all.back().point);
        if (!m || m->point.size() < all.back().point.size()) __builtin_trap();
    }
    (void)v::mounts::holding(all, "/media/me/STICK/x");
    // The type is only part of the answer, so it must be shorter than the whole text.
    if (auto d = v::powershell::parse_drive(text); d && d->type.size() >= size) __builtin_trap();
    return 0;
}
