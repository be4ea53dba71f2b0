/*
 * Approves a set of sticks as a whole and writes sticks in parallel, one thread for each.
 * approve_all turns down the entire set at the first problem; apply_all takes approved sticks
 * paired with their plans. Results in both keep the order of the input, so a result belongs to the
 * stick at the same position.
 */
#include "kestrum_manager/prepare/multi.hpp"

#include <exception>
#include <optional>
#include <set>
#include <system_error>
#include <thread>

#include "kestrum_sys/fs.hpp"

namespace kestrum_manager::multi {

namespace sysfs = kestrum_sys::fs;
namespace stdfs = std::filesystem;

std::expected<std::vector<safety::Approved>, std::string> approve_all(const stdfs::path& source,
                                                                      const std::vector<stdfs::path>& sticks,
                                                                      const std::vector<std::string>& labels,
                                                                      bool confirm) {
    // The names "A", "B", "A" shrink to a set of two against a list of three and are refused.
    std::set<std::string> named(labels.begin(), labels.end());
    if (named.size() != labels.size()) return std::unexpected(std::string("a label was named twice"));
    if (labels.size() != sticks.size())
        return std::unexpected("name every stick: " + std::to_string(sticks.size()) + " sticks, " +
                               std::to_string(labels.size()) + " --target-label given " + safety::label_hint);

    std::vector<safety::Approved> out;
    std::set<std::string> seen_labels;
    std::set<stdfs::path> seen_paths;
    std::set<sysfs::FileId> seen_ids;  // one stick under two names is still given twice
    for (auto& stick : sticks) {
        auto shown = sysfs::to_utf8(stick);
        auto own = safety::label_of(stick);
        if (own && !own->empty() && !named.contains(*own))
            return std::unexpected(shown + ": label " + safety::quoted(*own) + " was not named " + safety::label_hint);
        std::optional<std::string> pass;
        if (own && !own->empty()) pass = *own;
        auto ok = safety::approve(source, stick, pass, confirm);
        if (!ok) return std::unexpected(ok.error());
        // A stick without a label counts as the empty string here, so two unlabelled sticks are
        // refused as well.
        if (!seen_labels.insert(own.value_or("")).second)
            return std::unexpected(shown + ": two sticks carry the same label");
        // Where no file id can be read, the path test alone decides.
        auto id = sysfs::file_id(ok->path());
        if (!seen_paths.insert(ok->path()).second || (id && !seen_ids.insert(*id).second))
            return std::unexpected(shown + ": the same stick given twice");
        out.push_back(std::move(*ok));
    }
    return out;
}

// progress is called from the writer threads, possibly at the same moment, so it must cope with
// concurrent calls.
std::expected<std::vector<apply::Outcome>, std::string> apply_all(
    const stdfs::path& source, const std::vector<std::pair<safety::Approved, plan::Plan>>& sticks,
    const apply::Progress& progress) {
    // Sized up front, so each thread fills its own element without a lock and the vector does not
    // move under it.
    std::vector<apply::Outcome> outcomes(sticks.size());
    std::vector<std::thread> threads;
    // With the room reserved, adding a thread cannot fail on growing the vector; an exception that
    // left the function while earlier threads were still joinable would end the program.
    threads.reserve(sticks.size());
    bool spawn_failed = false;
    for (std::size_t i = 0; i < sticks.size(); ++i) {
        // i is copied because the loop changes it while threads run; the other captures are
        // references, valid because every started thread is joined before the return.
        auto run = [&, i] {
            auto& [stick, plan] = sticks[i];
            // The one place a stick writer's failure is caught: it becomes that stick's
            // failure, and the other sticks go on.
            try {
                outcomes[i] = apply::apply_with(source, stick.path(), plan, progress);
            } catch (const std::exception& e) {
                outcomes[i] = apply::Outcome{};
                outcomes[i].failures.emplace_back(sysfs::to_utf8(stick.path()),
                                                  std::string("the writer for this stick stopped: ") + e.what());
            } catch (...) {
                outcomes[i] = apply::Outcome{};
                outcomes[i].failures.emplace_back(sysfs::to_utf8(stick.path()),
                                                  "the writer for this stick stopped: unknown failure");
            }
        };
        try {
            threads.emplace_back(run);
        } catch (const std::system_error&) {
            spawn_failed = true;
            break;
        }
    }
    // Started writers are waited for even when a later thread could not start, so the error below
    // may come after some sticks were already written.
    for (auto& t : threads) t.join();
    if (spawn_failed) return std::unexpected(std::string("failed to spawn thread"));
    return outcomes;
}

}  // namespace kestrum_manager::multi
