#pragma once
// The file walk under a folder: hidden names, links, folders deeper than the limit and entries
// that are neither files nor folders (pipes, sockets, devices) are left out; unreadable
// folders and names that are not UTF-8 are skipped. A caller that must account for every
// name is told what was left out, by name.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kestrum_scan::walk {

// Path components below the walk root, each UTF-8 without separators.
using Components = std::vector<std::string>;

// Folders with more names than this between them and the walk root are not read.
inline constexpr std::size_t max_depth = 12;

// Why a name was left out of the walk.
enum class Why { hidden, link, deep, unreadable, unnamed, special };

// One name left out: "/"-joined below the root ("." for the root itself; a name that is not
// UTF-8 with U+FFFD in place of its bad bytes) and why.
struct Skipped {
    std::string path;
    Why why = Why::hidden;
    bool operator==(const Skipped&) const = default;
};

// What a walk left out, counted for callers that must account for every name.
struct Left {
    std::size_t hidden = 0;                       // hidden names (files and folders)
    std::size_t links = 0;                        // links and junctions, never followed
    std::size_t deep = 0;                         // folders below the depth limit, not read
    std::size_t unreadable = 0;                   // folders that could not be listed
    std::size_t unnamed = 0;                      // names that are not UTF-8
    std::vector<std::string> unreadable_folders;  // "/"-joined below the root; "." for the root
    std::size_t special = 0;                      // pipes, sockets and devices: no file to read
    std::vector<Skipped> names;                   // every name counted above, by path bytewise
    bool operator==(const Left&) const = default;
};

// Every file below the folder, sorted by component lists (component by component, bytewise).
// `depth` replaces max_depth for walks that must reach further (the copy plan).
std::vector<Components> files(const std::filesystem::path& folder, std::size_t depth = max_depth);
// The same walk, counting into `left` what it leaves out.
std::vector<Components> files(const std::filesystem::path& folder, Left& left, std::size_t depth = max_depth);
// One folder of the walk; `stack` holds its components and is restored on return. What is
// left out is counted into `left` when it is given. The stack bounds the recursion at
// depth + 1 levels.
void visit(const std::filesystem::path& folder, Components& stack, std::vector<Components>& out, Left* left = nullptr,
           std::size_t depth = max_depth);
// Names beginning with "." are hidden, except those beginning with ".." that hold more than dots.
bool hidden(std::string_view name);
// The first `count` components (all of them by default) joined with "/".
std::string joined(const Components& comps, std::size_t count = static_cast<std::size_t>(-1));

}  // namespace kestrum_scan::walk
