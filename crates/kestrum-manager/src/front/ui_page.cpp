/*
 * Supplies what the manager's page server needs from outside: the embedded page files, the list of
 * sticks and the probe that describes a stick. asset finds a request path in a fixed table and
 * then fetches the bytes by file name. lister and prober both take an optional folder whose
 * entries stand in for real sticks; without it they use the ordinary candidates and probe.
 */
#include "kestrum_manager/front/ui.hpp"

#include <algorithm>
#include <array>

#include "kestrum_assets/assets.hpp"
#include "kestrum_manager/prepare/label.hpp"
#include "kestrum_manager/prepare/multi.hpp"
#include "kestrum_sys/fs.hpp"

namespace kestrum_manager::ui::page {

namespace stdfs = std::filesystem;
namespace sysfs = kestrum_sys::fs;

namespace {

struct PageFile {
    std::string_view path;
    std::string_view file;
    std::string_view type;
};

constexpr std::string_view js = "text/javascript; charset=utf-8";

// The page's own file table; the embedded list is only where the bytes are found.
constexpr std::array<PageFile, 12> files = {{
    {"/", "index.html", "text/html; charset=utf-8"},
    {"/index.html", "index.html", "text/html; charset=utf-8"},
    {"/mgr.css", "mgr.css", "text/css; charset=utf-8"},
    {"/mgr.js", "mgr.js", js},
    {"/plan.js", "plan.js", js},
    {"/tools.js", "tools.js", js},
    {"/verify.js", "verify.js", js},
    {"/name.js", "name.js", js},
    {"/settings.js", "settings.js", js},
    {"/receipt.js", "receipt.js", js},
    {"/covers.js", "covers.js", js},
    {"/import.js", "import.js", js},
}};

std::optional<std::string_view> embedded(std::string_view name) {
    for (auto& f : kestrum_assets::manager_page())
        if (f.name == name) return f.bytes;
    return std::nullopt;
}

}  // namespace

// The path must match a table row exactly. A row whose file is not embedded answers the same as an
// unknown path.
std::optional<std::pair<std::string_view, std::string_view>> asset(std::string_view path) {
    for (auto& f : files) {
        if (f.path != path) continue;
        auto bytes = embedded(f.file);
        if (!bytes) return std::nullopt;
        return std::pair{f.type, *bytes};
    }
    return std::nullopt;
}

std::vector<stdfs::path> mounts_under(const stdfs::path& folder) {
    std::vector<stdfs::path> out;
    auto list = sysfs::list_dir(folder);
    if (!list) return out;
    // Entries that cannot be named or have vanished since the listing are dropped; an unreadable
    // folder gives an empty list.
    for (auto& e : *list)
        if (e.name_valid && sysfs::lstat(e.path)) out.push_back(e.path);
    std::sort(out.begin(), out.end());
    return out;
}

// The folder is resolved once, here, and the returned function keeps the result. If it cannot be
// resolved, the ordinary probe is used.
fsinfo::Prober prober(const std::optional<std::string>& sticks_under) {
    if (!sticks_under) return label::probe;
    auto folder = sysfs::canonical(sysfs::from_utf8(*sticks_under));
    if (!folder) return label::probe;
    return [folder = *folder](const stdfs::path& p) {
        auto facts = label::folder_probe(p);
        // Both sides canonical, so a relative or linked folder still owns its entries.
        auto entry = p.has_filename() ? p : p.parent_path();
        // For "/sticks/a/" the filename is empty, so entry becomes "/sticks/a" and its parent
        // "/sticks"; a bare "a" has no parent and is taken from the current folder.
        auto up = entry.parent_path();
        auto parent = sysfs::canonical(up.empty() ? stdfs::path(".") : up);
        facts.removable = parent && *parent == folder;
        return facts;
    };
}

// The returned function reads the folder anew on each call, so entries that come or go later are
// seen.
std::function<std::vector<stdfs::path>()> lister(const std::optional<std::string>& sticks_under) {
    if (!sticks_under) return [] { return multi::candidates(); };
    return [folder = sysfs::from_utf8(*sticks_under)] { return mounts_under(folder); };
}

}  // namespace kestrum_manager::ui::page
