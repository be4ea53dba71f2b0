/*
 * Keeps the plans that were made and runs at most one job at a time on a detached thread. keep
 * stores a plan under an id; start looks it up, checks it again, claims the slot with take and
 * hands the work to launch. The slot and the cancel flag are shared with the thread, while job,
 * busy and cancel reach the same slot under its lock. Plans, verification results and the id
 * counter each have their own lock.
 */
#include "kestrum_manager/front/jobs/jobs.hpp"

#include <system_error>
#include <thread>

#include "kestrum_sys/fs.hpp"

namespace kestrum_manager::jobs {

namespace stdfs = std::filesystem;
namespace sysfs = kestrum_sys::fs;

// Resolving both paths lets two spellings of the same folder share one entry. A path that cannot
// be resolved is used as given.
std::pair<stdfs::path, stdfs::path> verified_key(const stdfs::path& source, const stdfs::path& stick) {
    auto canon = [](const stdfs::path& p) { return sysfs::canonical(p).value_or(p); };
    return {canon(source), canon(stick)};
}

Jobs::Jobs() : slot_(std::make_shared<run::Slot>()), cancel_(std::make_shared<std::atomic<bool>>(false)) {}

// One counter serves all prefixes, so numbers do not repeat between kinds: a first plan p1 may be
// followed by job j2. cancel reads the prefix, so it is more than decoration.
std::string Jobs::id(char prefix) {
    std::uint64_t n = 0;
    {
        std::lock_guard l(counter_lock_);
        n = ++counter_;
    }
    std::string out = std::to_string(n);
    out.insert(out.begin(), prefix);
    return out;
}

// Returns a copy, so the caller can read it at leisure while the job's thread goes on changing the
// original.
std::optional<run::Job> Jobs::job() const {
    std::lock_guard l(slot_->lock);
    return slot_->job;
}

// The answer can be outdated as soon as the lock is released. It serves for an early refusal; take
// repeats the test when it claims the slot. A finished job stays in the slot and does not count as
// busy.
bool Jobs::busy() const {
    std::lock_guard l(slot_->lock);
    return slot_->job && !slot_->job->done;
}

namespace {

// With 2 files to add and 1 to replace this reads "3 file(s) differ or are missing".
std::string verification_line(const plan::Plan& p) {
    if (p.add.empty() && p.replace.empty()) return "all " + std::to_string(p.same) + " files match";
    return std::to_string(p.add.size() + p.replace.size()) + " file(s) differ or are missing";
}

// One row per approved stick: the files to add and replace and their bytes.
std::vector<run::Stick> rows(const planned::Planned& p, const std::vector<safety::Approved>& sticks) {
    std::vector<run::Stick> out;
    for (std::size_t i = 0; i < sticks.size() && i < p.plans.size(); ++i) {
        run::Stick s;
        s.path = sticks[i].path();
        s.total = p.plans[i].add.size() + p.plans[i].replace.size();
        s.total_bytes = p.plans[i].bytes();
        out.push_back(std::move(s));
    }
    return out;
}

}  // namespace

std::string Jobs::keep(planned::Planned p) {
    // Only deep plans leave a verification result, and a later one for the same source and stick
    // replaces the earlier. The lock is released before the plan is stored, so the two locks are
    // not held together.
    if (p.deep) {
        std::lock_guard l(verified_lock_);
        for (std::size_t i = 0; i < p.sticks.size() && i < p.plans.size(); ++i)
            verified_[verified_key(p.source, p.sticks[i])] = verification_line(p.plans[i]);
    }
    auto id = this->id('p');
    std::lock_guard l(plans_lock_);
    plans_.emplace(id, std::move(p));
    return id;
}

// Test and claim happen under one lock, so of two starts arriving together one gets the slot and
// the other a 409. Whoever succeeds here must see to it that the job ends as done, or the slot
// stays busy.
std::expected<void, Refusal> Jobs::take(run::Job job) {
    std::lock_guard l(slot_->lock);
    if (slot_->job && !slot_->job->done) return std::unexpected(Refusal{409, busy_text});
    slot_->job = std::move(job);
    // Under the slot's lock, like cancel(): a cancel reaches either the old job (then this
    // reset comes after it, and the old job is done anyway) or this one, never lost.
    cancel_->store(false);
    return {};
}

// Turns a kept plan into a running copy and returns the job's id. A plan that no longer holds is
// dropped, but one refused for its labels stays, so the caller can try again with the same id.
std::expected<std::string, Refusal> Jobs::start(const std::string& plan, const std::vector<std::string>& labels) {
    if (busy()) return std::unexpected(Refusal{409, busy_text});
    std::optional<planned::Planned> kept;
    {
        // The plan is copied out so that plans_lock_ is not held during still_true and the gate.
        std::lock_guard l(plans_lock_);
        if (auto it = plans_.find(plan); it != plans_.end()) kept = it->second;
    }
    if (!kept) return std::unexpected(Refusal{404, "no plan " + safety::quoted(plan) + "; plan again"});
    if (!kept->still_true()) {
        std::lock_guard l(plans_lock_);
        plans_.erase(plan);
        return std::unexpected(Refusal{409, "the source or a stick changed since the plan; plan again"});
    }
    // A stick with nothing to write takes no part: it is asked for no label and gets no row.
    planned::Planned writing;
    writing.source = kept->source;
    writing.deep = kept->deep;
    std::vector<std::string> typed;
    for (std::size_t i = 0; i < kept->sticks.size() && i < kept->plans.size(); ++i) {
        if (kept->plans[i].add.empty() && kept->plans[i].replace.empty()) continue;
        writing.sticks.push_back(kept->sticks[i]);
        writing.plans.push_back(kept->plans[i]);
        // Labels match the sticks of the kept plan by position, including those with nothing to
        // write. For sticks A, B, C where B needs nothing, the labels a, (empty), c become a, c. A
        // missing label counts as empty and is left to the gate.
        typed.push_back(i < labels.size() ? labels[i] : std::string());
    }
    if (writing.sticks.empty()) return std::unexpected(Refusal{409, nothing_text});
    auto approved = planned::gate(writing, typed, true);
    if (!approved) return std::unexpected(Refusal{400, approved.error()});
    kept = std::move(writing);

    run::Job job;
    job.id = id('j');
    job.source = kept->source;
    job.sticks = rows(*kept, *approved);
    job.started = std::chrono::steady_clock::now();
    // take gets a copy because job.id is still needed for the result. The plan is erased only
    // after this succeeds, so a start that loses the slot leaves its plan usable.
    if (auto t = take(job); !t) return std::unexpected(t.error());
    {
        std::lock_guard l(plans_lock_);
        plans_.erase(plan);
    }
    {
        // The copy is about to change the sticks, so earlier verification results would no longer
        // describe them.
        std::lock_guard l(verified_lock_);
        verified_.clear();
    }
    // The thread gets its own shared pointers and does not capture this, so slot and flag stay
    // alive for as long as it runs.
    auto slot = slot_;
    auto cancel = cancel_;
    auto body = [plans = std::move(*kept), sticks = std::move(*approved), slot, cancel] {
        run::run(plans, sticks, slot, cancel);
    };
    if (auto l = launch(std::move(body)); !l) return std::unexpected(l.error());
    return job.id;
}

// Call only after take, since the failure paths mark the job in the slot as done. The thread is
// detached, so nobody joins it and its end shows only in the slot.
std::expected<void, Refusal> Jobs::launch(std::function<void()> body) {
    auto slot = slot_;
    try {
        std::thread([body = std::move(body), slot] {
            // The top of the job's thread: whatever escapes the job ends it as a failure,
            // never as a slot that stays busy until the manager restarts.
            try {
                body();
            } catch (const std::exception& e) {
                run::fail_job(*slot, std::string("the job stopped: ") + e.what());
            } catch (...) {
                run::fail_job(*slot, "the job stopped: unknown failure");
            }
        }).detach();
    } catch (const std::system_error&) {
        // No thread exists to end the job in this case, so it is ended here; otherwise each later
        // start would be refused as busy.
        run::fail_job(*slot_, "could not start the job");
        return std::unexpected(Refusal{500, "could not start the job"});
    }
    return {};
}

// Only copy jobs, whose ids start with j, can be cancelled. This sets the flag and returns without
// waiting, so the slot stays busy until the job's thread marks it done.
std::expected<std::string, Refusal> Jobs::cancel() {
    std::lock_guard l(slot_->lock);
    auto& j = slot_->job;
    if (!j || j->done || !j->id.starts_with('j')) return std::unexpected(Refusal{409, "no copy is running"});
    cancel_->store(true);
    j->cancelled = true;
    return j->id;
}

Verified Jobs::verified() const {
    std::lock_guard l(verified_lock_);
    return verified_;
}

}  // namespace kestrum_manager::jobs
