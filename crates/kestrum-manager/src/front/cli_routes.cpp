/*
 * Carries out single command words for the command line: each route passes the parsed arguments to
 * a subsystem, prints what came back and returns the exit status. Refusals go to fail, which ends
 * the process, so the lines after such a check can use the result directly. The routes share no
 * state. Results go to stdout and per-item problems to stderr.
 */
#include "cli_routes.hpp"

#include <cstdio>

#include "kestrum_enrich/enrich.hpp"
#include "kestrum_enrich/mb.hpp"
#include "kestrum_manager/doctor/doctor.hpp"
#include "kestrum_manager/import/import.hpp"
#include "kestrum_manager/prepare/multi.hpp"
#include "kestrum_manager/prepare/pack.hpp"
#include "kestrum_manager/prepare/preset.hpp"
#include "kestrum_manager/prepare/safety.hpp"
#include "kestrum_manager/front/ui.hpp"
#include "kestrum_sys/fs.hpp"
#include "kestrum_sys/proc.hpp"
#include "kestrum_sys/text.hpp"

namespace kestrum_manager::cli::routes {

namespace sysfs = kestrum_sys::fs;

std::string head(const std::filesystem::path& stick) { return multi::head(stick); }

int detect() {
    auto found = multi::detect(multi::candidates());
    for (auto& [stick, config] : found) kestrum_sys::proc::print(stdout, multi::head(stick) + "\n");
    kestrum_sys::proc::print(stdout, std::to_string(found.size()) + " sticks found (read only; nothing written)\n");
    return 0;
}

// Only the first label counts here. A missing one is passed on as an empty string, leaving
// preset::create to accept or refuse it.
int create(const Args& a, const New& c) {
    std::string label = a.labels.empty() ? std::string() : a.labels.front();
    auto r = preset::create(c.dir, a.preset, label, multi::candidates());
    if (!r) fail(r.error());
    kestrum_sys::proc::print(stdout,
                             sysfs::to_utf8(c.dir) + " ready (" + a.preset + "); fill media/, then pack and plan\n");
    return 0;
}

int pack(const Args& a, const Pack& c) {
    auto r = pack::pack(c.source, a.bin, multi::candidates());
    if (!r) fail(r.error());
    std::string list;
    // The separator goes in front of each name except the first, so two names give "a, b" and an
    // empty result leaves the list empty.
    for (auto& p : *r) {
        if (!list.empty()) list += ", ";
        list += p;
    }
    kestrum_sys::proc::print(stdout, "packed: " + list + "\n");
    // Missing builds are reported on stderr only; the files that were packed stay packed and the
    // status remains 0.
    for (auto& line : pack::missing_builds(*r, a.bin)) {
        line += "\n";
        kestrum_sys::proc::print(stderr, line);
    }
    return 0;
}

// The steps run from cheap checks to network use: service addresses, approval of the stick, the
// list of albums, consent, then the lookups. Failed lookups are counted and listed but do not
// change the status of 0.
int enrich(const Args& a, const Enrich& c) {
    // A mistyped service address stops the command before anything is read or asked.
    if (auto bases = kestrum_enrich::mb::check_bases(); !bases) fail(bases.error());
    // Unlike create, this keeps "no label given" apart from an empty label, because approve_stick
    // takes an optional. Labels after the first are ignored.
    std::optional<std::string> label;
    if (!a.labels.empty()) label = a.labels.front();
    auto stick = safety::approve_stick(c.stick, label, a.yes);
    if (!stick) fail(stick.error());
    // Filled in by wanted through the pointer. These folders are not part of albums, so they get a
    // message of their own.
    std::size_t unrecordable = 0;
    auto albums = kestrum_enrich::wanted(stick->path(), &unrecordable);
    kestrum_sys::proc::print(stdout, std::to_string(albums.size()) + " album folders without art\n");
    if (unrecordable > 0)
        kestrum_sys::proc::print(
            stdout, std::to_string(unrecordable) +
                        " album folders left out: a tab or line break in a folder name cannot be recorded in " +
                        std::string(kestrum_enrich::record_file) + "\n");
    // Leaving here means that a stick with no art to fetch needs neither its settings nor consent.
    if (albums.empty()) return 0;
    auto settings = kestrum_scan::config::Config::load(stick->path());
    kestrum_enrich::net::Curl net;
    // Consent is asked with the same connection object that the lookups use, and it has to come
    // before run, which does the fetching.
    if (auto ok = kestrum_enrich::consent(settings, net); !ok) fail(ok.error());
    auto report = kestrum_enrich::run(stick->path(), albums, net);
    kestrum_sys::proc::print(stdout, std::to_string(report.hits) + " covers cached, " + std::to_string(report.misses) +
                                         " not found, " + std::to_string(report.errors.size()) + " failed\n");
    for (auto& [item, message] : report.errors) {
        std::string line =
            "failed " + kestrum_sys::text::visible(item) + ": " + kestrum_sys::text::visible(message) + "\n";
        kestrum_sys::proc::print(stderr, line);
    }
    return 0;
}

// The status carries the verdict: 1 means the report found something wrong, which a script can
// tell apart from the 2 that fail uses for a refused command.
int doctor(const Args&, const Doctor& c) {
    auto [text, ok] = doctor::report_text::report(c.dir);
    kestrum_sys::proc::print(stdout, text + "\n");
    return ok ? 0 : 1;
}

// Without --yes the call is still made; the flag is handed on, and import::run::cli decides what
// it allows.
int import(const Args& a, const Import& c) {
    auto r = import::run::cli(c.from, c.source, a.yes, multi::candidates());
    if (!r) fail(r.error());
    return 0;
}

int ui(const Args& a) {
    auto r = ui::run(a.port, a.bin, a.open);
    if (!r) fail(r.error());
    return 0;
}

}  // namespace kestrum_manager::cli::routes
