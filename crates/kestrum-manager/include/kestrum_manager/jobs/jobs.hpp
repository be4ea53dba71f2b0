#pragma once
// The job registry of the manager's web front end: one background job at a time, the plans
// the page was shown (a write starts only from one of them), one id sequence for everything
// the page names, and the last verification line of each stick.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kestrum_manager/apply.hpp"
#include "kestrum_manager/jobs/planned.hpp"
#include "kestrum_manager/safety.hpp"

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
void run(const planned::Planned& plans, const std::vector<safety::Approved>& sticks,
         const std::shared_ptr<Slot>& slot, const Cancel& cancel);

// Marks the job done with the reason as a failure of every row; for a job thread that could
// not start or whose body failed.
void fail_job(Slot& slot, const std::string& reason);

}  // namespace run

// A refusal of a registry operation: the HTTP status and the one-line message.
struct Refusal {
    std::uint16_t status = 409;
    std::string message;
    bool operator==(const Refusal&) const = default;
};

inline constexpr const char* busy_text = "a job is already running; wait for it to finish";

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
    // Starts a copy job from a kept plan with the labels typed for its sticks; the job's id.
    std::expected<std::string, Refusal> start(const std::string& plan, const std::vector<std::string>& labels);
    // Asks the running copy job to stop; its id.
    std::expected<std::string, Refusal> cancel();
    // A copy of the last verification line of each stick.
    std::map<std::filesystem::path, std::string> verified() const;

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
    std::map<std::filesystem::path, std::string> verified_;
};

}  // namespace kestrum_manager::jobs
