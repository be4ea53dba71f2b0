#pragma once
// The plans of one source for several sticks, and the gate that clears a write of them:
// labels and safety for every stick first, then free space and file-system rules per stick.
#include <expected>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kestrum_manager/prepare/plan.hpp"
#include "kestrum_manager/prepare/safety.hpp"

namespace kestrum_manager::jobs::planned {

struct Planned {
    std::filesystem::path source;
    std::vector<std::filesystem::path> sticks;  // as the caller gave them, in its order
    std::vector<plan::Plan> plans;              // one per stick, same order
    bool deep = false;

    Planned() = default;
    // Plans the source for each stick, one after another on the calling thread.
    Planned(std::filesystem::path source, std::vector<std::filesystem::path> sticks, bool deep);

    // Whether planning the same source and sticks afresh gives exactly these plans.
    bool still_true() const;
    // Whether any plan has a file to add or to replace.
    bool writes_anything() const;
    bool operator==(const Planned&) const = default;
};

// A note on the source's pack state: not packed, or media changed since the last pack.
std::optional<std::string> source_note(const std::filesystem::path& source);
// The scan cache's stale list of the source; absent when there is no usable cache.
std::optional<std::vector<std::string>> source_stale(const std::filesystem::path& source);

// The volume facts the gate asks per stick. The default asks the real probes; tests pass
// their own.
struct Probes {
    std::function<std::optional<std::string>(const std::filesystem::path&)> kind;
    std::function<std::optional<std::uint64_t>(const std::filesystem::path&)> free;
    // The allocation unit, which every file to write takes whole units of.
    std::function<std::optional<std::uint64_t>(const std::filesystem::path&)> unit;
};
Probes real_probes();

// Clears the write: every stick by label and safety (multi::approve_all), then each cleared
// stick's free space and file-system rules. The approved sticks in stick order, or the one
// line saying why not.
std::expected<std::vector<safety::Approved>, std::string> gate(const Planned& p, const std::vector<std::string>& labels,
                                                               bool confirm, const Probes& probes = real_probes());

}  // namespace kestrum_manager::jobs::planned
