/*
 * Compares a source folder with a stick and works out what a copy would have to add or replace,
 * without changing either side. Both trees are walked into relative paths; the source paths are
 * then looked up on the stick by size and, where needed, by content. A second pass over the stick
 * sorts out leftovers and partial copies. The report turns the finished plan into text.
 */
#include "kestrum_manager/plan.hpp"

#include <algorithm>

#include "kestrum_manager/fsinfo.hpp"
#include "kestrum_manager/kestrum_manager.hpp"
#include "kestrum_scan/walk.hpp"
#include "kestrum_sys/fs.hpp"

namespace kestrum_manager::plan {

namespace sysfs = kestrum_sys::fs;
namespace stdfs = std::filesystem;

namespace {

// Files up to and including this size are hashed even when `deep` is off. Above it, equal sizes
// are taken as unchanged.
constexpr std::uint64_t small_file = 1048576;

// The walk of the scan, deeper. The stack bounds the recursion at max_depth + 1 levels.
void visit(const stdfs::path& folder, std::vector<std::string>& stack,
           std::vector<std::vector<std::string>>& out) {
    if (stack.size() > max_depth) return;
    auto list = sysfs::list_dir(folder);
    if (!list) return;
    for (auto& e : *list) {
        if (!e.name_valid || kestrum_scan::walk::hidden(e.name)) continue;
        // Links are not followed, so a link back to a parent folder cannot send the walk in
        // circles.
        if (e.type == sysfs::Type::link) continue;
        // The stack holds the path components from the root to this entry. The pop at the end of
        // the loop must match this push, or later siblings would get wrong paths.
        stack.push_back(e.name);
        if (e.type == sysfs::Type::dir) visit(e.path, stack, out);
        else out.push_back(stack);
        stack.pop_back();
    }
}

// The walk's own order: by component lists, each component compared by its bytes.
std::vector<std::string> walk_order(const stdfs::path& root) {
    std::vector<std::string> stack;
    std::vector<std::vector<std::string>> found;
    visit(root, stack, found);
    std::sort(found.begin(), found.end());
    std::vector<std::string> out;
    out.reserve(found.size());
    for (auto& comps : found) {
        std::string rel;
        for (auto& c : comps) {
            if (!rel.empty()) rel += '/';
            rel += c;
        }
        out.push_back(std::move(rel));
    }
    return out;
}

stdfs::path under(const stdfs::path& root, const std::string& rel) { return root / sysfs::from_utf8(rel); }

bool ends_with_kqpart(std::string_view s) { return s.ends_with(".kqpart"); }

}  // namespace

// Replacements count with their full new size, not with the difference to the old file.
std::uint64_t Plan::bytes() const {
    std::uint64_t n = 0;
    for (auto& i : add) n += i.size;
    for (auto& i : replace) n += i.size;
    return n;
}

// A missing path, a folder and a link all give nullopt. In the plan, a stick folder with the name
// of a source file therefore counts as absent.
std::optional<std::uint64_t> size(const stdfs::path& p) {
    auto m = sysfs::lstat(p);
    if (!m || m->type != sysfs::Type::file) return std::nullopt;
    return m->size;
}

// Sorts again by the joined string, which the binary search in `plan` depends on. The orders
// differ: by components "a/b" comes before "a-b", but as strings "a-b" comes first, since '-' is a
// smaller byte than '/'.
std::vector<std::string> files(const stdfs::path& root) {
    auto out = walk_order(root);
    std::sort(out.begin(), out.end());
    return out;
}

Plan plan(const stdfs::path& source, const stdfs::path& stick, bool deep) {
    Plan p;
    auto src = files(source);
    for (auto& rel : src) {
        auto s = size(under(source, rel));
        // The file may have vanished since the walk; it is then left out of the plan.
        if (!s) continue;
        auto d = size(under(stick, rel));
        if (!d) {
            p.add.push_back({rel, *s});
            continue;
        }
        // The stick's own settings file holds its label and is never replaced.
        if (rel == "kestrum.toml") {
            ++p.same;
            continue;
        }
        // Different sizes settle it without reading either file.
        if (*s != *d) {
            p.replace.push_back({rel, *s});
            continue;
        }
        if (!deep && *s > small_file) {
            ++p.same;
            continue;
        }
        auto hs = hash(under(source, rel));
        auto hd = hash(under(stick, rel));
        bool same = (hs && hd && *hs == *hd) || (!hs && !hd);
        if (same) ++p.same;
        else p.replace.push_back({rel, *s});
    }
    p.clash = fsinfo::case_clashes(src);

    auto on_stick = walk_order(stick);
    for (auto& rel : on_stick) {
        // Tested before the lookup, so a partial copy is not listed as an extra as well.
        if (ends_with_kqpart(rel)) p.partial.push_back(rel);
        else if (!std::binary_search(src.begin(), src.end(), rel)) p.extra.push_back(rel);
    }
    return p;
}

// Unchanged files appear only as a number in the last line, while everything else is listed by
// name.
std::string report(const Plan& p) {
    std::string out;
    for (auto& i : p.add) out += "+ " + i.rel + "  (" + human(i.size) + ")\n";
    for (auto& i : p.replace) out += "~ " + i.rel + "  (" + human(i.size) + ")\n";
    for (auto& e : p.extra) out += "  extra on stick (kept): " + e + "\n";
    for (auto& c : p.clash) out += "  differ only by case (FAT/Windows keeps one): " + c + "\n";
    for (auto& x : p.partial) out += "  partial copy (will be redone): " + x + "\n";
    out += std::to_string(p.add.size()) + " to add, " + std::to_string(p.replace.size()) + " to replace, " +
           std::to_string(p.same) + " unchanged, " + std::to_string(p.extra.size()) + " extra; " +
           human(p.bytes()) + " to write\n";
    return out;
}

}  // namespace kestrum_manager::plan
