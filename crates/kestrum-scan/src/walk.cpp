/*
 * Lists the files below a folder as paths split into components, and counts what it passes over by
 * reason. The recursion shares one stack with the current path: a name is pushed before its entry
 * is handled and popped after, so a folder leaves the stack as it found it.
 */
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
    auto count = [left](std::size_t Left::*field) {
        if (left) ++(left->*field);
    };
    // The root has an empty stack, so depth 0 still lists its own files, while its subfolders
    // count as deep.
    if (stack.size() > depth) return count(&Left::deep);
    auto listing = fs::list_dir(folder);
    if (!listing) {
        if (left) {
            std::string rel = joined(stack);
            left->unreadable_folders.push_back(rel.empty() ? "." : rel);
        }
        return count(&Left::unreadable);
    }
    for (auto& entry : *listing) {
        if (!entry.name_valid || !kestrum_sys::unicode::is_valid(entry.name)) {
            count(&Left::unnamed);
            continue;
        }
        if (hidden(entry.name)) {
            count(&Left::hidden);
            continue;
        }
        // Links are not followed, so a link to a parent folder cannot make the recursion endless.
        if (entry.type == fs::Type::link) {
            count(&Left::links);
            continue;
        }
        // The name is moved out here; below, just entry.type and entry.path may be used.
        stack.push_back(std::move(entry.name));
        if (entry.type == fs::Type::dir)
            visit(entry.path, stack, out, left, depth);
        else
            out.push_back(stack);
        stack.pop_back();
    }
}

std::vector<Components> files(const std::filesystem::path& folder, std::size_t depth) {
    Left ignored;
    return files(folder, ignored, depth);
}

std::vector<Components> files(const std::filesystem::path& folder, Left& left, std::size_t depth) {
    Components stack;
    std::vector<Components> out;
    visit(folder, stack, out, &left, depth);
    // Component by component, bytewise: "a/x" before "a b/x".
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace kestrum_scan::walk
