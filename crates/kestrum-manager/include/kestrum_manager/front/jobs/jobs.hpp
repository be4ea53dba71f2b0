#pragma once
// The job registry of the manager's web front end: one background job at a time, the plans
// the page was shown (a write starts only from one of them), one id sequence for everything
// the page names, and the last verification line of each stick.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kestrum_enrich/net.hpp"
#include "kestrum_manager/prepare/apply.hpp"
#include "kestrum_manager/import/import.hpp"
#include "kestrum_manager/front/jobs/planned.hpp"
#include "kestrum_manager/prepare/safety.hpp"

namespace kestrum_manager::jobs {

namespace run {

// One progress row: a stick of a copy job (or the one row of another kind of job).
struct Stick {
    std::filesystem::path path;
    std::string current;                                      // item being worked on, or empty
    std::vector<std::pair<std::string, std::string>> failed;  // (item, error) in the order met
    std::uint64_t total = 0;                                  // items to do
    std::uint64_t copied = 0;                                 // items done
    std::uint64_t bytes = 0;                                  // bytes written so far
    std::uint64_t total_bytes = 0;                            // bytes to write
    std::uint64_t missed = 0;                                 // covers not found (cover lookups)
    // (number of files, FNV-1a 64) of the source's files that the stick holds as the source
    // does, taken when its write ended: unchanged and written files, not the failed ones nor
    // those a cancel left unwritten (copy jobs; absent when the write never ran).
    std::optional<std::pair<std::uint64_t, std::uint64_t>> listed;
};

// The current background job.
struct Job {
    std::string id;
    std::filesystem::path source;
    std::vector<Stick> sticks;
    std::optional<std::chrono::steady_clock::time_point> started;
    bool done = false;
    bool cancelled = false;
};

// The job slot shared between the registry and the job's own thread.
struct Slot {
    std::mutex lock;
    std::optional<Job> job;
};

using Cancel = std::shared_ptr<std::atomic<bool>>;

// The pause after each chunk from the value of KQ_SLOW_COPY: whole milliseconds, one leading
// "+" allowed; anything else (or nothing) is no pause. Values beyond what a wait can hold are
// clamped to the longest pause.
std::optional<std::chrono::milliseconds> pause_from(const std::optional<std::string>& value);
inline constexpr std::chrono::milliseconds longest_pause{std::chrono::hours(24 * 365)};

// The progress callback of a copy job: files and chunks counted into the stick's row under
// the slot's lock, the pause after each chunk, and the cancel flag's answer.
apply::Progress progress(std::shared_ptr<Slot> slot, Cancel cancel, std::optional<std::chrono::milliseconds> pause);

// Writes every approved stick from its plan at once and marks the job done; the rows get
// each stick's final counts. Runs on the job's thread.
void run(const planned::Planned& plans, const std::vector<safety::Approved>& sticks, const std::shared_ptr<Slot>& slot,
         const Cancel& cancel);

// Marks the job done with the reason as a failure of every row; for a job thread that could
// not start or whose body failed.
void fail_job(Slot& slot, const std::string& reason);

}  // namespace run

namespace import {
// An import plan the page was shown, kept under its "q" id until a job starts from it.
struct Shown {
    std::filesystem::path from;
    std::filesystem::path source;
    kestrum_manager::import::Plan plan;
    // What the walk of `from` left out, by name: shown, never compared or imported.
    std::vector<kestrum_manager::import::Skip> left;
};
}  // namespace import

// The verification lines are kept per (source, stick), both in canonical form where they
// resolve, so a plan of another source never speaks for this one's write.
using Verified = std::map<std::pair<std::filesystem::path, std::filesystem::path>, std::string>;
// The key under which a verification line of the source and stick is kept.
std::pair<std::filesystem::path, std::filesystem::path> verified_key(const std::filesystem::path& source,
                                                                     const std::filesystem::path& stick);

// A refusal of a registry operation: the HTTP status and the one-line message.
struct Refusal {
    std::uint16_t status = 409;
    std::string message;
    bool operator==(const Refusal&) const = default;
};

inline constexpr const char* busy_text = "a job is already running; wait for it to finish";
inline constexpr const char* nothing_text = "nothing to write: every stick is up to date";

class Jobs {
public:
    Jobs();
    Jobs(const Jobs&) = delete;
    Jobs& operator=(const Jobs&) = delete;

    // A new id: the prefix and the next number of the one sequence ("p1", "j2", ...).
    std::string id(char prefix);
    // A copy of the current job, finished or not.
    std::optional<run::Job> job() const;
    // Whether a job exists and is not done.
    bool busy() const;
    // Keeps the plans under a new "p" id; a deep plan first records each stick's line.
    std::string keep(planned::Planned p);
    // Installs the job unless one is running; clears the cancel flag with it, under the same
    // lock, so a cancel is never lost nor clears another job's.
    std::expected<void, Refusal> take(run::Job job);
    // Starts a copy job from a kept plan with the labels typed for its sticks (one per stick,
    // in plan order); sticks with nothing to write take no part and need no label. The job's id.
    std::expected<std::string, Refusal> start(const std::string& plan, const std::vector<std::string>& labels);
    // Asks the running copy job to stop; its id.
    std::expected<std::string, Refusal> cancel();
    // A copy of the last verification line of each source and stick.
    Verified verified() const;

    // Starts a cover lookup of the stick's albums without a cover, with consent, through the
    // network object; the job's id ("c...").
    std::expected<std::string, Refusal> covers_start(const std::filesystem::path& stick,
                                                     std::unique_ptr<kestrum_enrich::net::Net> net);
    // Checks the two folders, plans the import and keeps the plan under a new "q" id; the id
    // and the plan kept, or the check's refusal.
    std::expected<std::pair<std::string, import::Shown>, std::string> import_plan(
        const std::filesystem::path& from, const std::filesystem::path& source,
        const std::vector<std::filesystem::path>& sticks);
    // Takes the kept plan out, checks and plans again, and starts the import job when nothing
    // changed; the job's id ("i...").
    std::expected<std::string, Refusal> import_start(const std::string& plan,
                                                     const std::vector<std::filesystem::path>& sticks);

    // What the job thread shares with the registry (tests read them).
    const std::shared_ptr<run::Slot>& slot() const { return slot_; }

private:
    std::shared_ptr<run::Slot> slot_;
    run::Cancel cancel_;
    mutable std::mutex plans_lock_;
    std::map<std::string, planned::Planned> plans_;
    std::mutex counter_lock_;
    std::uint64_t counter_ = 0;
    mutable std::mutex verified_lock_;
    Verified verified_;
    std::mutex imports_lock_;
    std::map<std::string, import::Shown> imports_;

    // Starts the body on a detached thread of its own; a thread that cannot start leaves the
    // job done with that failure.
    std::expected<void, Refusal> launch(std::function<void()> body);
};

}  // namespace kestrum_manager::jobs
