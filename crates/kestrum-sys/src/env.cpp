/*
 * Looks up environment variables and derives the home, temporary and data folders from them. The
 * home and data folders go through get and count an empty variable as unset, so the next candidate
 * is tried, and the result is absent when none is left.
 */
#include "kestrum_sys/env.hpp"

#include "kestrum_sys/fs.hpp"

#include <cstdlib>

#ifdef _WIN32
#include <windows.h>
#endif

namespace kestrum_sys::env {

#ifdef _WIN32
namespace {
std::wstring widen(const std::string& s) { return fs::from_utf8(s).native(); }
}  // namespace

std::optional<std::string> get(const std::string& name) {
    std::wstring w = widen(name);
    DWORD n = GetEnvironmentVariableW(w.c_str(), nullptr, 0);
    if (n == 0) return std::nullopt;
    std::wstring buf(n, L'\0');
    DWORD got = GetEnvironmentVariableW(w.c_str(), buf.data(), n);
    // The first call counted the terminating null, this one does not: for "abc" n is 4 and got is
    // 3. A got of n or more means the value grew between the calls; 0 also covers an empty value,
    // which reads as unset here.
    if (got == 0 || got >= n) return std::nullopt;
    buf.resize(got);
    return fs::to_utf8(std::filesystem::path(buf));
}

std::filesystem::path temp_dir() {
    wchar_t buf[MAX_PATH + 2];
    DWORD n = GetTempPathW(MAX_PATH + 1, buf);
    // A result above the buffer size is only the length needed; buf then holds no path.
    if (n == 0 || n > MAX_PATH + 1) return std::filesystem::path(L"C:\\Windows\\Temp");
    return std::filesystem::path(std::wstring(buf, n));
}
#else
std::optional<std::string> get(const std::string& name) {
    const char* v = std::getenv(name.c_str());
    if (!v) return std::nullopt;
    return std::string(v);
}

std::filesystem::path temp_dir() {
    if (auto t = get("TMPDIR"); t && !t->empty()) return fs::from_utf8(*t);
    return "/tmp";
}
#endif

std::optional<std::filesystem::path> home_dir() {
    if (auto h = get("HOME"); h && !h->empty()) return fs::from_utf8(*h);
    if (auto h = get("USERPROFILE"); h && !h->empty()) return fs::from_utf8(*h);
    return std::nullopt;
}

std::optional<std::filesystem::path> local_data_dir() {
#ifdef _WIN32
    if (auto l = get("LOCALAPPDATA"); l && !l->empty()) return fs::from_utf8(*l);
    return std::nullopt;
#else
    if (auto x = get("XDG_DATA_HOME"); x && !x->empty()) return fs::from_utf8(*x);
    if (auto h = home_dir()) return *h / ".local" / "share";
    return std::nullopt;
#endif
}

const char* local_data_vars() {
#ifdef _WIN32
    return "LOCALAPPDATA";
#else
    return "XDG_DATA_HOME / HOME";
#endif
}

}  // namespace kestrum_sys::env
