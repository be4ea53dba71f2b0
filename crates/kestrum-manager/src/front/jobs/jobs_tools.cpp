// The cover-lookup and import jobs: one progress row each, no cancel.
#include <thread>

#include "kestrum_enrich/enrich.hpp"
#include "kestrum_manager/front/jobs/jobs.hpp"
#include "kestrum_manager/prepare/safety.hpp"
#include "kestrum_scan/config.hpp"
#include "kestrum_sys/fs.hpp"

namespace kestrum_manager::jobs {

namespace stdfs = std::filesystem;
namespace sysfs = kestrum_sys::fs;

namespace {

// Builds a job whose whole progress is one row, the shape that the_row expects. total counts
// items, not bytes.
run::Job one_row(std::string id, const stdfs::path& path, std::uint64_t total) {
    run::Job job;
    job.id = std::move(id);
    run::Stick row;
    row.path = path;
    row.total = total;
    job.sticks.push_back(std::move(row));
    job.started = std::chrono::steady_clock::now();
    return job;
}

// The one row of the slot's job, under the caller's lock.
run::Stick* the_row(run::Slot& slot) {
    // The pointer is valid only while the caller holds the slot's lock; it is null when there is
    // no job or no row.
    return slot.job && !slot.job->sticks.empty() ? &slot.job->sticks.front() : nullptr;
}

// The next item begins: the one before it is over.
void begin(run::Slot& slot, std::string item) {
    // copied trails by one: when the third item begins it becomes 2 and the third is current.
    // Failed items are counted here as well, until finish puts the real numbers in.
    std::lock_guard l(slot.lock);
    if (auto* r = the_row(slot)) {
        if (!r->current.empty()) ++r->copied;
        r->current = std::move(item);
    }
}

// Replaces the running count with the final numbers and only then marks the job done. Whoever sees
// done therefore also sees the final row.
void finish(run::Slot& slot, std::uint64_t copied, std::uint64_t missed, std::uint64_t bytes,
            std::vector<std::pair<std::string, std::string>> failed) {
    {
        std::lock_guard l(slot.lock);
        if (auto* r = the_row(slot)) {
            r->copied = copied;
            r->missed = missed;
            r->bytes = bytes;
            r->failed = std::move(failed);
            r->current.clear();
        }
    }
    std::lock_guard l(slot.lock);
    if (slot.job) slot.job->done = true;
}

// Runs on the job's thread. begin is called for each album before its lookup, and the report at
// the end settles found, missed and failed; the byte count stays 0.
void covers_body(const stdfs::path& stick, kestrum_enrich::net::Net& net, run::Slot& slot) {
    // The list may have changed since the job was asked for.
    auto albums = kestrum_enrich::wanted(stick);
    {
        // Never more than the albums really looked up, so progress cannot pass its total.
        std::lock_guard l(slot.lock);
        if (auto* r = the_row(slot)) r->total = albums.size();
    }
    auto report = kestrum_enrich::run(
        stick, albums, net, [&](const kestrum_enrich::Wanted& w) { begin(slot, w.artist + " / " + w.album); });
    finish(slot, report.hits, report.misses, 0, std::move(report.errors));
}

// Order matters: lists are compared position by position, and only by where they come from and go
// to. The size test comes first, so the loop cannot run past the shorter one. The second type is
// spelled out in full because plain import means jobs::import in this namespace.
bool same_plan(const import::Shown& a, const kestrum_manager::import::Plan& b) {
    if (a.plan.copy != b.copy || a.plan.skip != b.skip || a.plan.lists.size() != b.lists.size()) return false;
    for (std::size_t i = 0; i < b.lists.size(); ++i)
        if (a.plan.lists[i].from != b.lists[i].from || a.plan.lists[i].to != b.lists[i].to) return false;
    return true;
}

}  // namespace

// Takes over the connection, which must not be null, since it is dereferenced for consent. The
// checks that can refuse run before the slot is claimed, so a refusal leaves no trace of a job.
std::expected<std::string, Refusal> Jobs::covers_start(const stdfs::path& stick,
                                                       std::unique_ptr<kestrum_enrich::net::Net> net) {
    if (busy()) return std::unexpected(Refusal{409, busy_text});
    auto albums = kestrum_enrich::wanted(stick);
    if (albums.empty()) return std::unexpected(Refusal{400, "no album folder is missing art"});
    auto settings = kestrum_scan::config::Config::load(stick);
    if (auto ok = kestrum_enrich::consent(settings, *net); !ok) return std::unexpected(Refusal{400, ok.error()});
    auto job = one_row(id('c'), stick, albums.size());
    // Copied before the job is moved into the slot, because the id is returned at the end.
    auto id = job.id;
    if (auto t = take(std::move(job)); !t) return std::unexpected(t.error());
    auto slot = slot_;
    // std::function needs a callable that can be copied, which a lambda holding a unique_ptr is
    // not. Shared ownership solves that and keeps the connection alive until the body is gone.
    std::shared_ptr<kestrum_enrich::net::Net> owned(std::move(net));
    auto body = [stick, owned, slot] { covers_body(stick, *owned, *slot); };
    if (auto l = launch(std::move(body)); !l) return std::unexpected(l.error());
    return id;
}

// Plans with the folders as check returns them, not as they were passed in, and import_start later
// compares against the same form. One copy is kept under the id and the other goes back to the
// caller to be shown.
std::expected<std::pair<std::string, import::Shown>, std::string> Jobs::import_plan(
    const stdfs::path& from, const stdfs::path& source, const std::vector<stdfs::path>& sticks) {
    auto checked = kestrum_manager::import::run::check(from, source, sticks);
    if (!checked) return std::unexpected(checked.error());
    kestrum_scan::walk::Left left;
    auto planned = kestrum_manager::import::plan(checked->first, checked->second, &left);
    import::Shown shown{checked->first, checked->second, std::move(planned), kestrum_manager::import::left_out(left)};
    auto id = this->id('q');
    {
        // The lock covers just the insertion; walking the folders is finished by then.
        std::lock_guard l(imports_lock_);
        imports_[id] = shown;
    }
    return std::pair{id, std::move(shown)};
}

// Checks the folders and plans again from scratch, then writes only if the new plan equals the one
// shown. Since the kept plan is already taken out, each refusal after that point means planning
// again; a busy refusal comes earlier and leaves it in place.
std::expected<std::string, Refusal> Jobs::import_start(const std::string& plan,
                                                       const std::vector<stdfs::path>& sticks) {
    if (busy()) return std::unexpected(Refusal{409, busy_text});
    std::optional<import::Shown> kept;
    {
        // A kept plan is used once, also when what follows refuses.
        std::lock_guard l(imports_lock_);
        if (auto it = imports_.find(plan); it != imports_.end()) {
            kept = std::move(it->second);
            imports_.erase(it);
        }
    }
    if (!kept) return std::unexpected(Refusal{404, "no import plan " + safety::quoted(plan) + "; plan again"});
    auto checked = kestrum_manager::import::run::check(kept->from, kept->source, sticks);
    if (!checked) return std::unexpected(Refusal{400, checked.error()});
    auto fresh = kestrum_manager::import::plan(checked->first, checked->second);
    if (!same_plan(*kept, fresh))
        return std::unexpected(Refusal{409, "the folders changed since the plan; plan again"});
    // Files and lists both count as items, so 12 files and 2 lists give a total of 14.
    auto job = one_row(id('i'), checked->second, fresh.copy.size() + fresh.lists.size());
    auto id = job.id;
    if (auto t = take(std::move(job)); !t) return std::unexpected(t.error());
    auto slot = slot_;
    // The body owns its paths and the fresh plan, because this function returns while the thread
    // is still writing. slot keeps the job's row alive for begin and finish.
    auto body = [from = checked->first, source = checked->second, p = std::move(fresh), slot] {
        auto w = kestrum_manager::import::run::write_plan(p, from, source,
                                                          [&](const std::string& target) { begin(*slot, target); });
        finish(*slot, w.files, 0, w.bytes, std::move(w.failures));
    };
    if (auto l = launch(std::move(body)); !l) return std::unexpected(l.error());
    return id;
}

}  // namespace kestrum_manager::jobs
