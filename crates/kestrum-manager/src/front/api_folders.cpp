#include "kestrum_manager/front/api.hpp"

#include <algorithm>
#include <string_view>
#include <utility>

#include "kestrum_lib/json.hpp"
#include "kestrum_manager/prepare/label.hpp"
#include "kestrum_manager/prepare/preset.hpp"
#include "kestrum_manager/prepare/space.hpp"
#include "kestrum_sys/fs.hpp"
#include "kestrum_sys/text.hpp"

namespace kestrum_manager::api::routes {

namespace json = kestrum_lib::json;
namespace sysfs = kestrum_sys::fs;
namespace stdfs = std::filesystem;

namespace {

std::optional<std::string_view> opt(const std::optional<std::string>& s) {
    if (!s) return std::nullopt;
    return std::string_view(*s);
}

// A folder of the listing: its name's place in the one text that holds every name.
struct Dir {
    std::size_t at = 0, size = 0;
    bool source = false;
};

bool is_source(const stdfs::path& dir) { return has_settings(dir); }

}  // namespace

Answer new_source(Api& api, const kestrum_http::Request& req) {
    auto dir = req.one("dir").value_or("");
    auto preset = req.one("preset").value_or("general");
    auto label = req.one("label");
    if (dir.empty() || !label || label->empty()) return err(400, "give a folder and a label");
    // The folder is made where the path says, never where "." or ".." parts lead past a link.
    for (const auto& part : sysfs::from_utf8(dir).relative_path())
        if (part == "." || part == "..") return err(400, dir + ": give the folder's path without . or .. parts");
    auto made = preset::create(sysfs::from_utf8(dir), preset, *label, api.sticks());
    if (!made) return err(400, made.error());
    return Answer{200, out::one("dir", dir)};
}

Answer dirs(Api& api, const kestrum_http::Request& req) {
    auto asked = req.one("path");
    stdfs::path folder = asked ? sysfs::from_utf8(*asked) : api.home;
    std::string shown = sysfs::to_utf8(folder);
    // Only what the answer shows is kept of each entry, and the names in one text: a folder of
    // very many subfolders holds about the answer's size in a few large blocks, which go back
    // to the system whole once freed (the server hands back what is left after sending),
    // rather than a path and a name block per entry.
    std::string names;
    std::vector<Dir> found;
    auto listed = sysfs::each_entry(folder, [&](sysfs::DirEntry&& e) {
        // Only plain folders: a link, even to a folder, is never offered to walk into.
        if (e.type != sysfs::Type::dir || e.name.starts_with('.')) return;
        found.push_back(Dir{names.size(), e.name.size(), is_source(e.path)});
        names += e.name;
    });
    if (!listed) return err(404, shown + ": cannot read that folder");
    auto name = [&names](const Dir& d) { return std::string_view(names).substr(d.at, d.size); };
    std::sort(found.begin(), found.end(), [&name](const Dir& a, const Dir& b) {
        return std::pair(name(a), a.source) < std::pair(name(b), b.source);
    });
    std::optional<std::string> parent;
    // "a/b/" names the same folder as "a/b"; a root ("/", "C:\\") has no parent.
    auto self = folder.has_filename() || !folder.has_relative_path() ? folder : folder.parent_path();
    auto up = self.parent_path();
    if (!up.empty() && up != self) parent = sysfs::to_utf8(up);
    std::string b;
    json::Obj o(b);
    o.str("path", shown).opt_str("parent", opt(parent));
    o.arr("dirs", found, [&name](std::string& db, const Dir& d) {
        json::Obj(db).str("name", name(d)).boolean("source", d.source).end();
    });
    o.end();
    return Answer{200, std::move(b)};
}

Answer blanks(Api& api, const kestrum_http::Request&) {
    std::string b;
    json::Obj o(b);
    o.arr("blanks", label::blanks(api.sticks()), [&api](std::string& bb, const stdfs::path& root) {
        auto facts = api.prober(root);
        auto fs = fsinfo::kind(root);
        json::Obj s(bb);
        s.str("path", sysfs::to_utf8(root));
        out::opt_num(s.key("size"), facts.size);
        out::opt_num(s.key("free"), space::free(root));
        s.opt_str("fs", fs ? std::optional<std::string_view>(*fs) : std::nullopt);
        s.boolean("removable", facts.removable);
        s.end();
    });
    o.end();
    return Answer{200, b};
}

Answer name(Api& api, const kestrum_http::Request& req) {
    auto size_text = req.one("size");
    auto size = size_text ? kestrum_sys::text::decimal(*size_text) : std::nullopt;
    if (!size) return err(400, "which size did the list show? (size=...)");
    auto path = req.one("path").value_or("");
    if (path.empty()) return err(400, "type the stick's path");
    auto wrote = label::name(sysfs::from_utf8(path), req.one("label").value_or(""),
                             req.one("preset").value_or("general"), *size, api.sticks(), api.prober);
    if (!wrote) return err(400, wrote.error());
    return Answer{200, out::one("wrote", sysfs::to_utf8(*wrote))};
}

}  // namespace kestrum_manager::api::routes
