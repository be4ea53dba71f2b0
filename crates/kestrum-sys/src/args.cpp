#include "kestrum_sys/args.hpp"

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <shellapi.h>
#endif

namespace kestrum_sys::args {

#ifdef _WIN32
std::vector<std::string> utf8(int argc, char** argv) {
    int n = 0;
    wchar_t** w = CommandLineToArgvW(GetCommandLineW(), &n);
    std::vector<std::string> out;
    if (!w) {
        for (int i = 1; i < argc; ++i) out.emplace_back(argv[i]);
        return out;
    }
    for (int i = 1; i < n; ++i) {
        int len = WideCharToMultiByte(CP_UTF8, 0, w[i], -1, nullptr, 0, nullptr, nullptr);
        std::string s(len > 0 ? static_cast<std::size_t>(len) : 0, '\0');
        if (len > 0) WideCharToMultiByte(CP_UTF8, 0, w[i], -1, s.data(), len, nullptr, nullptr);
        if (!s.empty()) s.pop_back();  // the terminating NUL
        out.push_back(std::move(s));
    }
    LocalFree(w);
    return out;
}
#else
std::vector<std::string> utf8(int argc, char** argv) {
    std::vector<std::string> out;
    for (int i = 1; i < argc; ++i) out.emplace_back(argv[i]);
    return out;
}
#endif

}  // namespace kestrum_sys::args
