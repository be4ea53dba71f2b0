/*
 * Turns a system error number into text: message asks the platform for its wording, then text
 * trims the end and puts the number in place of an empty result.
 */
#include "kestrum_sys/error.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <system_error>
#endif

namespace kestrum_sys::error {

namespace {

#ifdef _WIN32
std::string message(long code) {
    wchar_t* buf = nullptr;
    // The system allocates this buffer, so it must go back through LocalFree. n leaves out the
    // terminating null, so out gets none.
    const DWORD n =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
    std::string out;
    if (n && buf) {
        const int len = WideCharToMultiByte(CP_UTF8, 0, buf, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
        if (len > 0) {
            out.resize(static_cast<std::size_t>(len));
            WideCharToMultiByte(CP_UTF8, 0, buf, static_cast<int>(n), out.data(), len, nullptr, nullptr);
        }
    }
    if (buf) LocalFree(buf);
    return out;
}
#else
// The thread-safe form of strerror.
std::string message(long code) { return std::system_category().message(static_cast<int>(code)); }
#endif

}  // namespace

std::string text(long code) {
    std::string out = message(code);
    // System messages may end in a period and a line break: "Access is denied.\r\n" becomes
    // "Access is denied".
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ' || out.back() == '.'))
        out.pop_back();
    if (out.empty()) out = "system error " + std::to_string(code);
    return out;
}

}  // namespace kestrum_sys::error
