#pragma once
// Small file helpers of the stick-preparation modules: writing a text whole under its final
// name, the system's message for a path that cannot be resolved, and quoting for messages.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "kestrum_sys/fs.hpp"

namespace kestrum_manager::whole_file {

// Creates or truncates the file and writes the bytes whole (no temporary name, no sync).
inline std::expected<void, std::string> write(const std::filesystem::path& p, std::string_view bytes,
                                              bool executable = false) {
    auto f = kestrum_sys::fs::WFile::open_write(p, true);
    if (!f) return std::unexpected(f.error());
    if (auto w = f->write(std::span<const char>(bytes.data(), bytes.size())); !w) return w;
    if (executable) f->set_executable();
    return f->close();
}

// The canonical path, or the system's reason why there is none.
inline std::expected<std::filesystem::path, std::string> canonical(const std::filesystem::path& p) {
    if (auto c = kestrum_sys::fs::canonical(p)) return *c;
    std::error_code ec;
    (void)std::filesystem::canonical(p, ec);
    return std::unexpected(ec ? ec.message() : std::string("cannot resolve the path"));
}

// Whether `inner` equals `outer` or lies below it, whole components compared.
inline bool within(const std::filesystem::path& inner, const std::filesystem::path& outer) {
    auto i = inner.begin();
    for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
        if (o->empty() && std::next(o) == outer.end()) break;  // a trailing separator
        if (i == inner.end() || *i != *o) return false;
    }
    return true;
}

}  // namespace kestrum_manager::whole_file
