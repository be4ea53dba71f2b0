#include "kestrum_manager/prepare/safety.hpp"

#include <algorithm>
#include <array>
#include <set>
#include <vector>

#include "kestrum_scan/config.hpp"
#include "kestrum_sys/env.hpp"
#include "kestrum_sys/fs.hpp"
#include "kestrum_sys/text.hpp"
#include "kestrum_sys/unicode.hpp"

namespace kestrum_manager::safety {

namespace sysfs = kestrum_sys::fs;
namespace stdfs = std::filesystem;

namespace detail {
struct Maker {
    static Approved make(stdfs::path p) { return Approved(std::move(p)); }
};
}  // namespace detail

namespace {

// The path's text with every backslash as "/".
std::string slashed(const stdfs::path& p) {
    auto t = sysfs::to_utf8(p);
    for (auto& c : t)
        if (c == '\\') c = '/';
    return t;
}

// Whether one path lies inside the other or equals it, compared by whole components.
bool same_path(const stdfs::path& a, const stdfs::path& b) {
    auto ia = a.begin(), ib = b.begin();
    for (;;) {
        while (ia != a.end() && ia->empty()) ++ia;
        while (ib != b.end() && ib->empty()) ++ib;
        if (ia == a.end() || ib == b.end()) return ia == a.end() && ib == b.end();
        if (*ia != *ib) return false;
        ++ia;
        ++ib;
    }
}

// The identities of the folder and of every folder above it, up to its root.
std::vector<sysfs::FileId> lineage(stdfs::path p) {
    std::vector<sysfs::FileId> out;
    for (int depth = 0; depth < 4096; ++depth) {
        if (auto id = sysfs::file_id(p)) out.push_back(*id);
        auto up = p.parent_path();
        if (up.empty() || up == p) break;
        p = std::move(up);
    }
    return out;
}

bool among(const std::optional<sysfs::FileId>& id, const std::vector<sysfs::FileId>& ids) {
    return id && std::find(ids.begin(), ids.end(), *id) != ids.end();
}

// Whether some folder of the tree below `root`, the root included, has one of the identities:
// the other folder, or one above it, reached inside this tree under another name (a bind
// mount). Hidden folders count, since a write through them lands in the tree all the same;
// links are never followed, each folder is visited once, and the walk keeps its own stack.
// A folder of another volume is tested but not entered: a second name shows at the mount
// point itself, and a network or removable volume mounted inside must not be walked whole.
bool holds_any(const stdfs::path& root, const std::vector<sysfs::FileId>& ids) {
    std::vector<stdfs::path> todo{root};
    std::set<sysfs::FileId> seen;
    std::optional<std::uint64_t> volume;
    while (!todo.empty()) {
        auto dir = std::move(todo.back());
        todo.pop_back();
        auto id = sysfs::file_id(dir);
        if (!id || !seen.insert(*id).second) continue;
        if (among(id, ids)) return true;
        if (!volume) volume = id->volume;
        if (id->volume != *volume) continue;
        auto listing = sysfs::list_dir(dir);
        if (!listing) continue;
        for (auto& e : *listing)
            if (e.type == sysfs::Type::dir) todo.push_back(std::move(e.path));
    }
    return false;
}

// The platform's canonical form: on Windows the open handle's final path, which has the
// volume's own letter case and junctions resolved, so the gate sees one spelling per folder
// whatever was typed. The failure keeps the standard library's reason text.
std::expected<stdfs::path, std::string> resolved(const stdfs::path& p, std::string_view what) {
    auto c = sysfs::resolve(p);
    if (!c) return std::unexpected(std::string(what) + " " + sysfs::to_utf8(p) + ": " + c.error());
    return c;
}

}  // namespace

bool overlap(const stdfs::path& a, const stdfs::path& b) {
    if (sysfs::inside(a, b) || sysfs::inside(b, a)) return true;
    // One folder under two names (a bind mount, a second mount of the same volume): by
    // identity, either lies inside the other, whatever the names say.
    return holds_any(a, lineage(b)) || holds_any(b, lineage(a));
}

std::expected<stdfs::path, std::string> source_root(const stdfs::path& source) { return resolved(source, "source"); }
std::expected<stdfs::path, std::string> stick_root(const stdfs::path& stick) { return resolved(stick, "stick"); }

std::string quoted(std::string_view s) {
    std::string out = "\"";
    for (char c : s) {
        auto u = static_cast<unsigned char>(c);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\0':
                out += "\\0";
                break;
            default:
                if (u < 0x20 || u == 0x7f) {
                    out += "\\u{";
                    kestrum_sys::text::append_hex(out, u);
                    out += "}";
                } else {
                    out += c;
                }
        }
    }
    out += "\"";
    return out;
}

std::optional<std::string> label_of(const stdfs::path& stick) {
    auto cfg = kestrum_scan::config::Config::load(stick);
    auto v = cfg.get("label");
    if (!v) return std::nullopt;
    return std::string(*v);
}

std::expected<void, std::string> not_system(const stdfs::path& canonical) {
    static constexpr std::array<std::string_view, 20> system = {
        "/",    "/bin", "/dev", "/etc",  "/lib",  "/mnt",  "/opt",  "/run",  "/srv",   "/sys",
        "/tmp", "/usr", "/var", "/boot", "/home", "/proc", "/root", "/sbin", "/media", "/mnt/c"};
    auto text = slashed(canonical);
    for (auto s : system)
        if (text == s) return std::unexpected("refusing " + text + ": a system folder, never a stick");

    std::string_view v = text;
    while (v.starts_with("//?/")) v.remove_prefix(4);
    while (v.ends_with('/')) v.remove_suffix(1);
    const std::string low = kestrum_sys::unicode::ascii_lower(v);
    if (low == "c:" || low.starts_with("c:/windows"))
        return std::unexpected(std::string("refusing the system drive C:"));

    for (const char* var : {"HOME", "USERPROFILE"}) {
        auto val = kestrum_sys::env::get(var);
        if (!val) continue;
        auto home = sysfs::canonical(sysfs::from_utf8(*val));
        if (home && same_path(*home, canonical))
            return std::unexpected("refusing " + text + ": that is the home folder");
    }
    return {};
}

std::expected<stdfs::path, std::string> writable(const stdfs::path& stick) {
    auto c = resolved(stick, "stick");
    if (!c) return std::unexpected(c.error());
    if (auto r = not_system(*c); !r) return std::unexpected(r.error());
    return c;
}

std::expected<Approved, std::string> named(const stdfs::path& canonical, const std::optional<std::string>& label,
                                           bool confirm) {
    auto own = label_of(canonical);
    if (!own || own->empty())
        return std::unexpected(sysfs::to_utf8(canonical) +
                               " has no kestrum.toml with a label; add `label = \"NAME\"` there first");
    if (!label) return std::unexpected("name the stick: --target-label " + *own + " (dry run until then)");
    if (*label != *own)
        return std::unexpected("label mismatch: stick says " + safety::quoted(*own) + ", you named " +
                               safety::quoted(*label));
    if (!confirm) return std::unexpected(std::string("dry run: add --yes to write"));
    return detail::Maker::make(canonical);
}

std::expected<Approved, std::string> approve(const stdfs::path& source, const stdfs::path& stick,
                                             const std::optional<std::string>& label, bool confirm) {
    auto src = source_root(source);
    if (!src) return std::unexpected(src.error());
    auto c = writable(stick);
    if (!c) return std::unexpected(c.error());
    if (overlap(*src, *c)) return std::unexpected(std::string("source and stick overlap; pick separate folders"));
    return named(*c, label, confirm);
}

std::expected<Approved, std::string> approve_stick(const stdfs::path& stick, const std::optional<std::string>& label,
                                                   bool confirm) {
    auto c = writable(stick);
    if (!c) return std::unexpected(c.error());
    return named(*c, label, confirm);
}

}  // namespace kestrum_manager::safety
