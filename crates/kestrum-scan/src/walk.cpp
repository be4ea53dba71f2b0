#include "kestrum_scan/walk.hpp"

#include <algorithm>

#include "kestrum_sys/fs.hpp"
#include "kestrum_sys/unicode.hpp"

namespace kestrum_scan::walk {

namespace fs = kestrum_sys::fs;

// Joins at most count leading components: {"a", "b", "c"} with 2 gives "a/b".
std::string joined(const Components& comps, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < comps.size() && i < count; ++i) {
        if (i > 0) out += '/';
        out += comps[i];
    }
    return out;
}

bool hidden(std::string_view name) {
    if (!name.starts_with('.')) return false;
    // "..x" and "...x" are ordinary names; only dots, or one dot and more, are hidden.
    if (name.starts_with("..") && name.find_first_not_of('.') != std::string_view::npos) return false;
    return true;
}

void visit(const std::filesystem::path& folder, Components& stack, std::vector<Components>& out, Left* left,
           std::size_t depth) {
    // The name below the root: the folder itself, or one entry of it.
    auto skip = [&](std::size_t Left::*field, Why why, std::string_view name = {}) {
        if (!left) return;
        ++(left->*field);
        std::string rel = joined(stack);
        if (!name.empty()) {
            if (!rel.empty()) rel += '/';
            rel.append(name);
        }
        if (rel.empty()) rel.push_back('.');
        if (why == Why::unreadable) left->unreadable_folders.push_back(rel);
        left->names.push_back({std::move(rel), why});
    };
    if (stack.size() > depth) return skip(&Left::deep, Why::deep);
    auto listing = fs::list_dir(folder);
    if (!listing) return skip(&Left::unreadable, Why::unreadable);
    for (auto& entry : *listing) {
        if (!entry.name_valid || !kestrum_sys::unicode::is_valid(entry.name)) {
            skip(&Left::unnamed, Why::unnamed, kestrum_sys::unicode::lenient(entry.name));
            continue;
        }
        if (hidden(entry.name)) {
            skip(&Left::hidden, Why::hidden, entry.name);
            continue;
        }
        if (entry.type == fs::Type::link) {
            skip(&Left::links, Why::link, entry.name);
            continue;
        }
        // Opening a pipe waits for a writer and a device reads without end: neither is a file.
        if (entry.type != fs::Type::dir && entry.type != fs::Type::file) {
            skip(&Left::special, Why::special, entry.name);
            continue;
        }
        stack.push_back(std::move(entry.name));
        if (entry.type == fs::Type::dir)
            visit(entry.path, stack, out, left, depth);
        else
            out.push_back(stack);
        stack.pop_back();
    }
}

namespace {

std::vector<Components> sorted_walk(const std::filesystem::path& folder, Left* left, std::size_t depth) {
    Components stack;
    std::vector<Components> out;
    visit(folder, stack, out, left, depth);
    // Component by component, bytewise: "a/x" before "a b/x".
    std::sort(out.begin(), out.end());
    if (left)
        std::stable_sort(left->names.begin(), left->names.end(),
                         [](const Skipped& a, const Skipped& b) { return a.path < b.path; });
    return out;
}

}  // namespace

// Nothing is recorded: the scan walks every folder of a stick this way.
std::vector<Components> files(const std::filesystem::path& folder, std::size_t depth) {
    return sorted_walk(folder, nullptr, depth);
}

std::vector<Components> files(const std::filesystem::path& folder, Left& left, std::size_t depth) {
    return sorted_walk(folder, &left, depth);
}

}  // namespace kestrum_scan::walk
