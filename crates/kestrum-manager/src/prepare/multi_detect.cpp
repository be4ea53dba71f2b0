/*
 * Finds the sticks that carry Kestrum settings and describes a stick in a short text for people.
 * candidates supplies the roots, detect keeps those with a regular kestrum.toml and loads their
 * settings, and head reads label, name, free space and file system afresh for a single stick.
 */
#include <string>

#include "kestrum_manager/prepare/fsinfo.hpp"
#include "kestrum_manager/prepare/fsinfo/names.hpp"
#include "kestrum_manager/kestrum_manager.hpp"
#include "kestrum_manager/prepare/multi.hpp"
#include "kestrum_manager/prepare/space.hpp"
#include "kestrum_sys/fs.hpp"
#include "kestrum_sys/text.hpp"
#include "kestrum_sys/volume.hpp"

namespace kestrum_manager::multi {

namespace sysfs = kestrum_sys::fs;

std::vector<std::filesystem::path> candidates() { return kestrum_sys::volume::stick_roots(); }

std::vector<std::pair<std::filesystem::path, kestrum_scan::config::Config>> detect(
    const std::vector<std::filesystem::path>& candidates) {
    std::vector<std::pair<std::filesystem::path, kestrum_scan::config::Config>> out;
    for (const auto& root : candidates) {
        auto meta = sysfs::stat(root / "kestrum.toml");
        if (meta && meta->type == sysfs::Type::file) out.emplace_back(root, kestrum_scan::config::Config::load(root));
    }
    return out;
}

// A value that cannot be read shows as "(no label)" or "?", so the first line keeps the same
// fields; a file system that reach objects to adds a second line.
std::string head(const std::filesystem::path& stick) {
    auto config = kestrum_scan::config::Config::load(stick);
    auto free = space::free(stick);
    auto label = config.get("label");
    auto fs = fsinfo::kind(stick);
    std::string out = sysfs::to_utf8(stick);
    out += "  label=";
    // The label comes from the stick's settings, so it goes through visible before it is shown, as
    // the name does below.
    out += label ? kestrum_sys::text::visible(*label) : "(no label)";
    out += "  name=";
    out += kestrum_sys::text::visible(config.name());
    out += "  free=";
    out += free ? human(*free) : "?";
    out += "  fs=";
    out += fs ? *fs : "?";
    if (fs)
        if (auto warning = fsinfo::names::reach(*fs)) out += "\n   ! " + *warning;
    return out;
}

}  // namespace kestrum_manager::multi
