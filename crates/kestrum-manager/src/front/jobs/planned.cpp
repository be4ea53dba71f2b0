/*
 * Plans one source folder against several sticks and decides whether those plans may go ahead. The
 * constructor makes one plan per stick, in the order of the sticks, and gate checks those plans by
 * index against the approved sticks. gate gets its disk facts through Probes, which real_probes
 * fills with the fsinfo and space functions.
 */
#include "kestrum_manager/front/jobs/planned.hpp"

#include "kestrum_manager/prepare/fsinfo.hpp"
#include "kestrum_manager/prepare/multi.hpp"
#include "kestrum_manager/prepare/space.hpp"
#include "kestrum_sys/fs.hpp"

namespace kestrum_manager::jobs::planned {

namespace sysfs = kestrum_sys::fs;
namespace stdfs = std::filesystem;

Planned::Planned(stdfs::path source_, std::vector<stdfs::path> sticks_, bool deep_)
    : source(std::move(source_)), sticks(std::move(sticks_)), deep(deep_) {
    plans.reserve(sticks.size());
    for (auto& s : sticks) plans.push_back(plan::plan(source, s, deep));
}

// Plans everything again from the same inputs and compares the results, so a call repeats the
// whole planning work.
bool Planned::still_true() const { return Planned(source, sticks, deep) == *this; }

bool Planned::writes_anything() const {
    for (auto& p : plans)
        if (!p.add.empty() || !p.replace.empty()) return true;
    return false;
}

Probes real_probes() { return Probes{fsinfo::kind, space::free, space::unit}; }

std::expected<std::vector<safety::Approved>, std::string> gate(const Planned& p, const std::vector<std::string>& labels,
                                                               bool confirm, const Probes& probes) {
    auto cleared = multi::approve_all(p.source, p.sticks, labels, confirm);
    if (!cleared) return std::unexpected(cleared.error());
    // Plans and approvals are paired by index alone, so approve_all has to answer in the order of
    // p.sticks. The first stick that does not fit ends the gate with its error; no partial list is
    // returned.
    for (std::size_t i = 0; i < cleared->size() && i < p.plans.size(); ++i) {
        auto& stick = (*cleared)[i].path();
        auto& plan = p.plans[i];
        auto fs_name = probes.kind(stick);
        // Files take whole allocation units, so many small files need more than their bytes.
        auto need = space::need(plan, probes.unit(stick));
        auto free = probes.free(stick);
        // Space first; the file-system rules only when the plan fits.
        auto why = space::fits(need, free);
        if (!why) why = fsinfo::fits(plan, fs_name);
        if (why) return std::unexpected(sysfs::to_utf8(stick) + ": " + *why);
    }
    return cleared;
}

}  // namespace kestrum_manager::jobs::planned
