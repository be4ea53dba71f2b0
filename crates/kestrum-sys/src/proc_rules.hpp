#pragma once
// What the process bodies of both systems share.
#include <cstring>
#include <string_view>

namespace kestrum_sys::proc::detail {

// Only these characters may reach the Windows command interpreter's "start"; anything
// else (& | < > ^ % " and friends) could make it run a second command.
inline bool browser_safe(std::string_view url) {
    if (url.empty() || url.size() > 4096) return false;
    for (char c : url) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  std::strchr(":/.#=?-_~[]@+,;", c) != nullptr;
        if (!ok || c == '\0') return false;
    }
    return true;
}

}  // namespace kestrum_sys::proc::detail
