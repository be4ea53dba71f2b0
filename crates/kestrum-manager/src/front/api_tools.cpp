// The routes of the tools around a write: a source's settings, receipts, missing covers and
// the import.
#include <algorithm>
#include <chrono>

#include "kestrum_enrich/enrich.hpp"
#include "kestrum_lib/json.hpp"
#include "kestrum_manager/doctor/doctor.hpp"
#include "kestrum_manager/front/api.hpp"
#include "kestrum_manager/front/receipt.hpp"
#include "kestrum_manager/prepare/safety.hpp"
#include "kestrum_manager/prepare/settings.hpp"
#include "kestrum_scan/config.hpp"
#include "kestrum_sys/fs.hpp"
#include "kestrum_sys/unicode.hpp"

namespace kestrum_manager::api {

namespace json = kestrum_lib::json;
namespace sysfs = kestrum_sys::fs;
namespace stdfs = std::filesystem;
using kestrum_scan::config::Config;

namespace {

// An absent parameter gives an empty path. Routes that name the parameter in their table entry
// never see that, since handle has refused the request before.
stdfs::path path_of(const kestrum_http::Request& req, std::string_view name) {
    return sysfs::from_utf8(req.one(std::string(name)).value_or(""));
}

// Serves both the read and the save, so the two answers have one form. An unset accent is sent as
// an empty text, and the styles to choose from go along with the current one.
std::string settings_answer(const Config& c) {
    std::string b;
    json::Obj(b)
        .str("name", c.name())
        .str("style", c.style())
        .str("accent", c.accent().value_or(""))
        .boolean("enrichment", c.enrichment())
        .arr("styles", settings::styles(), [](std::string& sb, const std::string& t) { json::string(sb, t); })
        .end();
    return b;
}

// A clock set before 1970 gives 0 rather than a negative time.
std::int64_t now_seconds() {
    auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
    return s.count() < 0 ? 0 : s.count();
}

void pair_of(std::string& b, std::string_view k1, std::string_view v1, std::string_view k2, std::string_view v2) {
    json::Obj(b).str(k1, v1).str(k2, v2).end();
}

}  // namespace

namespace import {

// The id comes back as "plan" in the call that starts the import. What the plan skips and what is
// left are kept as two lists, though their items have the same form.
std::string body(const std::string& id, const jobs::import::Shown& shown) {
    std::string b;
    json::Obj(b)
        .str("plan", id)
        .str("from", sysfs::to_utf8(shown.from))
        .str("source", sysfs::to_utf8(shown.source))
        .arr("copy", shown.plan.copy,
             [](std::string& sb, const kestrum_manager::import::Copy& c) { pair_of(sb, "from", c.from, "to", c.to); })
        .arr("lists", shown.plan.lists,
             [](std::string& sb, const kestrum_manager::import::List& l) { pair_of(sb, "from", l.from, "to", l.to); })
        .arr("skip", shown.plan.skip,
             [](std::string& sb, const kestrum_manager::import::Skip& s) { pair_of(sb, "from", s.from, "why", s.why); })
        .arr("left", shown.left,
             [](std::string& sb, const kestrum_manager::import::Skip& s) { pair_of(sb, "from", s.from, "why", s.why); })
        .end();
    return b;
}

}  // namespace import

namespace routes {

Answer doctor(Api&, const kestrum_http::Request& req) {
    auto stick = req.one("stick");
    if (!stick) return err(400, "which stick? (stick=...)");
    auto findings = kestrum_manager::doctor::check(sysfs::from_utf8(*stick));
    // Only an Error makes the answer not ok; warnings and notes leave it true, as does an empty
    // list.
    bool ok = std::none_of(findings.begin(), findings.end(), [](const kestrum_manager::doctor::Finding& f) {
        return f.level == kestrum_manager::doctor::Level::Error;
    });
    std::string b;
    json::Obj(b)
        .boolean("ok", ok)
        .arr("findings", findings,
             [](std::string& sb, const kestrum_manager::doctor::Finding& f) {
                 pair_of(sb, "level", kestrum_manager::doctor::name(f.level), "text", f.text);
             })
        .end();
    return Answer{200, b};
}

// A read returns the settings as they stand; a POST saves first and answers with what was saved.
Answer settings(Api& api, const kestrum_http::Request& req) {
    auto source = path_of(req, "source");
    if (!has_settings(source)) return err(400, "the source has no kestrum.toml; make one with new");
    if (req.method != "POST") return Answer{200, settings_answer(Config::load(source))};
    // An absent field becomes an empty text, so save cannot tell it from one sent empty.
    // Enrichment is on only for the exact text "true"; leaving it out of a POST means off.
    settings::Edit e{req.one("name").value_or(""), req.one("style").value_or(""), req.one("accent").value_or(""),
                     req.one("enrichment") == std::optional<std::string>("true")};
    auto saved = settings::save(source, e, api.sticks());
    // Asked before the general failure, because here the file has already been written: the caller
    // must hear that the save took place, and gets 500 instead of 400.
    if (!saved && saved.error().landed) return err(500, "saved, but could not be read back: " + saved.error().text);
    if (!saved) return err(400, saved.error().text);
    // What this save wrote, not a later read that another save may already have replaced.
    // Read as Config::load reads the file.
    bool valid = kestrum_sys::unicode::is_valid(*saved);
    // Text that is not valid UTF-8 is answered with the default settings instead of being parsed.
    return Answer{200, settings_answer(valid ? Config::parse(*saved) : Config{})};
}

// Answers with at most the ten receipts that recent gives, each as its name and its whole text.
Answer receipts(Api&, const kestrum_http::Request& req) {
    auto dir = receipt::store::dir();
    if (!dir) return err(500, receipt::store::looked_for());
    if (req.method == "POST") return err(405, "wrong method");
    std::string b;
    json::Obj(b)
        .arr("receipts", receipt::store::recent(*dir, 10),
             [](std::string& sb, const std::pair<std::string, std::string>& r) {
                 pair_of(sb, "name", r.first, "text", r.second);
             })
        .end();
    return Answer{200, b};
}

// Makes a receipt of the job held in api.jobs, so it has to be called after the write is done and
// before another job takes its place.
Answer receipt(Api& api, const kestrum_http::Request& req) {
    auto dir = receipt::store::dir();
    if (!dir) return err(500, receipt::store::looked_for());
    if (req.method != "POST") return err(405, "wrong method");
    auto job = api.jobs.job();
    // There must be a job, it must be finished, and its id must begin with j; otherwise nothing is
    // saved and the caller gets 409.
    if (!job || !job->done || !job->id.starts_with('j')) return err(409, "no finished write to make a receipt of");
    // The time is taken once, so the receipt's text and its file name carry the same moment.
    auto when = receipt::utc(now_seconds());
    auto text = receipt::text(*job, api.jobs.verified(), when);
    std::string stamp = when;
    // Windows and FAT file names cannot hold a colon, so 07:08 becomes 07-08. The change is made
    // on a copy, and the receipt keeps the readable form.
    for (auto& c : stamp)
        if (c == ' ' || c == ':') c = '-';
    auto saved = receipt::store::save(*dir, "receipt-" + stamp + "-" + job->id, text, api.sticks());
    if (!saved) return err(400, saved.error());
    std::string b;
    // Only the file's name is given back, not the folder it lies in.
    json::Obj(b).str("wrote", sysfs::to_utf8(saved->filename())).str("text", text).end();
    return Answer{200, b};
}

// A read tells how many covers are missing and starts no job; a POST starts the job that fetches
// them.
Answer covers(Api& api, const kestrum_http::Request& req) {
    auto stick = path_of(req, "stick");
    if (!has_settings(stick)) return err(400, "which stick? (a folder with a kestrum.toml)");
    if (req.method != "POST") {
        auto c = Config::load(stick);
        std::size_t unrecordable = 0;
        // Fills unrecordable as it goes, so it must run before the answer is built.
        auto missing = kestrum_enrich::wanted(stick, &unrecordable).size();
        std::string b;
        json::Obj(b)
            .opt_str("label", c.get("label"))
            .boolean("enrichment", c.enrichment())
            .num("missing", missing)
            .num("unrecordable", unrecordable)
            .end();
        return Answer{200, b};
    }
    // The steps build on each other: the stick must first be found writable, then match the label
    // the caller sent, and only the path that comes out of both goes to the job. A refusal at
    // either step starts nothing.
    auto cleared = safety::writable(stick);
    if (!cleared) return err(400, cleared.error());
    auto named = safety::named(*cleared, req.one("label"), true);
    if (!named) return err(400, named.error());
    auto started = api.jobs.covers_start(named->path(), api.net());
    if (!started) return err(started.error().status, started.error().message);
    return Answer{202, out::one("job", *started)};
}

// First half of an import: it answers with the plan and an id, and import_go starts the work from
// that id.
Answer import(Api& api, const kestrum_http::Request& req) {
    auto sticks = api.sticks();
    auto from = req.one("from").value_or(""), source = req.one("source").value_or("");
    // The route's table entry asks for no folder, so absent ones are caught here, with one message
    // for both.
    if (from.empty() || source.empty()) return err(400, "give a folder to import from and a source");
    auto planned = api.jobs.import_plan(sysfs::from_utf8(from), sysfs::from_utf8(source), sticks);
    if (!planned) return err(400, planned.error());
    return Answer{200, import::body(planned->first, planned->second)};
}

Answer import_go(Api& api, const kestrum_http::Request& req) {
    // The sticks are asked for anew instead of being remembered from the plan, since one may have
    // been plugged in or pulled out in between.
    auto sticks = api.sticks();
    auto started = api.jobs.import_start(req.one("plan").value_or(""), sticks);
    if (!started) return err(started.error().status, started.error().message);
    return Answer{202, out::one("job", *started)};
}

}  // namespace routes

}  // namespace kestrum_manager::api
