#include "kestrum_manager/front/jobs/jobs.hpp"

#include <set>
#include <thread>

#include "kestrum_manager/prepare/multi.hpp"
#include "kestrum_manager/front/receipt.hpp"
#include "kestrum_sys/env.hpp"
#include "kestrum_sys/fs.hpp"
#include "kestrum_sys/text.hpp"

namespace kestrum_manager::jobs::run {

namespace stdfs = std::filesystem;
namespace sysfs = kestrum_sys::fs;

std::optional<std::chrono::milliseconds> pause_from(const std::optional<std::string>& value) {
    if (!value) return std::nullopt;
    auto n = kestrum_sys::text::decimal(*value);
    if (!n) return std::nullopt;
    // A sleep adds the pause to the clock's nanoseconds, which would wrap far below 2^64 ms.
    if (*n > static_cast<std::uint64_t>(longest_pause.count())) return longest_pause;
    return std::chrono::milliseconds(static_cast<std::int64_t>(*n));
}

namespace {

Stick* row(Slot& slot, const stdfs::path& stick) {
    if (!slot.job) return nullptr;
    for (auto& s : slot.job->sticks)
        if (s.path == stick) return &s;
    return nullptr;
}

// What the stick does not hold as the source does once its write ended: the failed files and
// those the writer never reached (it takes the plan's additions, then its replacements, in
// order, and stops at a cancel).
std::set<std::string, std::less<>> left_out(const plan::Plan& p, const apply::Outcome& o) {
    std::set<std::string, std::less<>> out;
    for (const auto& f : o.failures) out.insert(f.first);
    std::size_t reached = o.files + o.failures.size(), at = 0;
    for (const auto* list : {&p.add, &p.replace})
        for (const auto& item : *list)
            if (at++ >= reached) out.insert(item.rel);
    return out;
}

}  // namespace

apply::Progress progress(std::shared_ptr<Slot> slot, Cancel cancel, std::optional<std::chrono::milliseconds> pause) {
    return
        [slot = std::move(slot), cancel = std::move(cancel), pause](const stdfs::path& stick, const apply::Event& ev) {
            if (auto* f = std::get_if<apply::FileStart>(&ev)) {
                std::lock_guard l(slot->lock);
                if (auto* r = row(*slot, stick)) {
                    // The previous file is over, whether it was copied or failed.
                    if (!r->current.empty()) ++r->copied;
                    r->current = f->rel;
                }
            } else {
                auto n = std::get<apply::Chunk>(ev).bytes;
                {
                    std::lock_guard l(slot->lock);
                    if (auto* r = row(*slot, stick)) r->bytes += n;
                }
                if (pause) std::this_thread::sleep_for(*pause);
            }
            return !cancel->load();
        };
}

void run(const planned::Planned& plans, const std::vector<safety::Approved>& sticks, const std::shared_ptr<Slot>& slot,
         const Cancel& cancel) {
    std::vector<std::pair<safety::Approved, plan::Plan>> pairs;
    for (std::size_t i = 0; i < sticks.size() && i < plans.plans.size(); ++i)
        pairs.emplace_back(sticks[i], plans.plans[i]);
    auto pause = pause_from(kestrum_sys::env::get("KQ_SLOW_COPY"));
    auto outcomes = multi::apply_all(plans.source, pairs, progress(slot, cancel, pause));
    if (!outcomes) {
        fail_job(*slot, outcomes.error());
        return;
    }
    // Taken now, once for every stick, so a receipt asked for later speaks of this write, not
    // of the source then.
    auto files = receipt::listing(plans.source);
    for (std::size_t i = 0; i < pairs.size() && i < outcomes->size(); ++i) {
        auto& o = (*outcomes)[i];
        auto listed = receipt::list_hash(files, left_out(pairs[i].second, o));
        std::lock_guard l(slot->lock);
        if (auto* r = row(*slot, pairs[i].first.path())) {
            r->current.clear();
            r->failed = o.failures;
            r->copied = o.files;
            r->bytes = o.bytes;
            r->listed = listed;
        }
    }
    std::lock_guard l(slot->lock);
    if (slot->job) slot->job->done = true;
}

void fail_job(Slot& slot, const std::string& reason) {
    std::lock_guard l(slot.lock);
    if (!slot.job) return;
    for (auto& r : slot.job->sticks) {
        r.current.clear();
        r.failed.emplace_back(sysfs::to_utf8(r.path), reason);
    }
    slot.job->done = true;
}

}  // namespace kestrum_manager::jobs::run
