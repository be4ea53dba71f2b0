#pragma once
// Splitting file names at their last "." and ASCII-insensitive comparison, shared by the
// scan's modules.
#include <cstddef>
#include <optional>
#include <string_view>

namespace kestrum_scan::name_parts {

// Text after the last "."; none without a ".".
inline std::optional<std::string_view> extension(std::string_view name) {
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos) return std::nullopt;
    return name.substr(dot + 1);
}

inline char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

inline bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
}

inline bool has_extension(std::string_view name, std::string_view lower_ext) {
    const auto e = extension(name);
    return e && iequals(*e, lower_ext);
}

// Folder key and file name of a root-relative path, split at the last "/".
struct Split {
    std::string_view folder;
    std::string_view name;
};
inline Split split_path(std::string_view path) {
    const auto slash = path.rfind('/');
    if (slash == std::string_view::npos) return {std::string_view{}, path};
    return {path.substr(0, slash), path.substr(slash + 1)};
}

}  // namespace kestrum_scan::name_parts
