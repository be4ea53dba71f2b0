/*
 * Turns the state of the current job into the JSON of the progress route, with one row per stick.
 */
#include "kestrum_manager/front/api.hpp"

#include "kestrum_lib/json.hpp"
#include "kestrum_sys/fs.hpp"

namespace kestrum_manager::api::out::job {

namespace json = kestrum_lib::json;
namespace sysfs = kestrum_sys::fs;

namespace {

// Uses the steady clock, so setting the system time does not disturb it. A job not yet started
// shows 0, and a negative span is cut to 0 because the unsigned cast would make it huge.
std::uint64_t elapsed_ms(const jobs::run::Job& j) {
    if (!j.started) return 0;
    auto d = std::chrono::steady_clock::now() - *j.started;
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// Failed files are listed as pairs of path and error, apart from the counts.
void row(std::string& b, const jobs::run::Stick& s) {
    json::Obj o(b);
    o.str("path", sysfs::to_utf8(s.path))
        .num("total", s.total)
        .num("copied", s.copied)
        .num("bytes", s.bytes)
        .num("total_bytes", s.total_bytes)
        .num("missed", s.missed)
        .str("current", s.current)
        .arr("failed", s.failed, [](std::string& fb, const std::pair<std::string, std::string>& f) {
            json::Obj(fb).str("rel", f.first).str("error", f.second).end();
        });
    o.end();
}

}  // namespace

std::string progress(const std::optional<jobs::run::Job>& job) {
    // With no job the key is still there, holding null.
    if (!job) return "{\"job\":null}";
    std::string b;
    json::Obj o(b);
    o.str("job", job->id)
        .str("source", sysfs::to_utf8(job->source))
        .boolean("done", job->done)
        .boolean("cancelled", job->cancelled)
        .num("elapsed_ms", elapsed_ms(*job))
        .arr("sticks", job->sticks, row);
    o.end();
    return b;
}

}  // namespace kestrum_manager::api::out::job
