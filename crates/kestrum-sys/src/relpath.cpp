/*
 * Cuts slash-separated paths into folder, name, stem, extension and parts by looking at the text
 * alone. The pieces are views into the caller's string, which must outlive them.
 */
#include "kestrum_sys/relpath.hpp"

#include "kestrum_sys/unicode.hpp"

namespace kestrum_sys::relpath {

// Both "a" and "/a" give an empty folder.
std::string_view folder_of(std::string_view path) {
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

std::string_view name_of(std::string_view path) {
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Without a dot, rfind gives npos and the whole name stays. A name such as ".x" has an empty stem.
std::string_view stem_of(std::string_view path) {
    const auto name = name_of(path);
    return name.substr(0, name.rfind('.'));
}

// The dot is sought in the name only, so "a.b/c" stays whole, while "a/b.tar.gz" loses its last 3
// characters and becomes "a/b.tar".
std::string_view drop_extension(std::string_view path) {
    const auto name = name_of(path);
    const auto dot = name.rfind('.');
    return dot == std::string_view::npos ? path : path.substr(0, path.size() - (name.size() - dot));
}

// "a." has an empty extension, "a" has none at all.
std::optional<std::string_view> extension_of(std::string_view path) {
    const auto name = name_of(path);
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos) return std::nullopt;
    return name.substr(dot + 1);
}

bool has_extension(std::string_view path, std::string_view ext_wanted) {
    const auto ext = extension_of(path);
    return ext && unicode::ascii_iequal(*ext, ext_wanted);
}

// Empty pieces are kept: "a//b" gives "a", "" and "b", and an empty path gives one empty part.
std::vector<std::string_view> parts(std::string_view path) {
    std::vector<std::string_view> out;
    for (std::size_t pos = 0;;) {
        const auto slash = path.find('/', pos);
        if (slash == std::string_view::npos) {
            out.push_back(path.substr(pos));
            return out;
        }
        out.push_back(path.substr(pos, slash - pos));
        pos = slash + 1;
    }
}

}  // namespace kestrum_sys::relpath
