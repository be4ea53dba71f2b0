/*
 * Turns the argument words into one command, runs it and yields the exit status. main passes the
 * arguments to parse, which splits flags from plain words and lets command turn the words into one
 * alternative of Cmd. run then visits that alternative and calls a route, or run_plan for plan and
 * apply. Parse errors travel back to main as text. Later refusals go straight to fail, which
 * prints the message with the usage text and ends the process with status 2.
 */
#include "kestrum_manager/front/cli.hpp"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "kestrum_manager/prepare/apply.hpp"
#include "cli_routes.hpp"
#include "kestrum_manager/front/jobs/planned.hpp"
#include "kestrum_manager/kestrum_manager.hpp"
#include "kestrum_manager/prepare/multi.hpp"
#include "kestrum_sys/proc.hpp"
#include "kestrum_manager/prepare/plan.hpp"
#include "kestrum_sys/fs.hpp"
#include "kestrum_sys/text.hpp"
#include "kestrum_sys/version.hpp"

namespace kestrum_manager::cli {

namespace sysfs = kestrum_sys::fs;
namespace stdfs = std::filesystem;

// Printed on stdout for help and on stderr after each message from fail. The command words and
// flags here are plain text with no tie to command and parse, so a change there has to be repeated
// here.
const char* const usage =
    "usage:\n"
    "  kestrum-manager            (same as `ui`: opens the manager page in the browser)\n"
    "  kestrum-manager detect\n"
    "  kestrum-manager --version   (prints the version)\n"
    "  kestrum-manager new    <dir> --preset general|quarrow-lintmoss --target-label <label>\n"
    "  kestrum-manager plan   <source> <stick>... [--deep]\n"
    "  kestrum-manager apply  <source> <stick>... --target-label <label> (one per stick) --yes [--deep]\n"
    "  kestrum-manager enrich <stick> --target-label <label> --yes\n"
    "  kestrum-manager pack   <source> --bin <dir>   (launchers + start files into the source)\n"
    "  kestrum-manager doctor <stick>   (read only: lists what looks wrong)\n"
    "  kestrum-manager import <from> <source> [--yes]   (sorts an old computer's media into a source)\n"
    "  kestrum-manager ui [--port N] [--bin <dir>] [--no-open]   (manager page + API, this computer\n"
    "                                     only; Pack takes launchers from --bin, default this binary's\n"
    "                                     folder; --no-open prints the address without a browser)\n"
    "<source> is laid out like a stick root (media/..., kestrum.toml). Nothing is ever deleted.\n"
    "apply writes only when every stick's kestrum.toml label was named, each once, and --yes is given.\n"
    "enrich fetches missing album covers (MusicBrainz + Cover Art Archive) into the stick's cache/,\n"
    "only when its kestrum.toml says enrichment = true and an online check passes.";

// Text that decimal rejects becomes 0, the same value parse stores when --port is the last
// argument and has no value. The bound of 65535 keeps the cast to 16 bits from cutting off high
// bits.
std::uint16_t port_value(std::string_view v) {
    return static_cast<std::uint16_t>(kestrum_sys::text::decimal(v, 65535).value_or(0));
}

// Expects the flags to be gone already: the first word picks the command and the rest are taken as
// folders. No words at all means the manager page. Only the form of the words is judged here, not
// whether a folder exists.
std::expected<Cmd, std::string> command(const std::vector<std::string>& words) {
    if (words.empty()) return Ui{};
    const std::string& cmd = words.front();
    std::vector<stdfs::path> dirs;
    for (std::size_t i = 1; i < words.size(); ++i) dirs.push_back(sysfs::from_utf8(words[i]));

    // An empty word would name the working folder without saying so; "." says it.
    auto unnamed = [&]() -> std::expected<void, std::string> {
        for (const auto& d : dirs)
            if (d.empty()) return std::unexpected(cmd + ": an empty folder name; give its path (. for this folder)");
        return {};
    };
    // The number of folders is judged before empty names are, so `import a` answers "import:
    // missing folder (2 expected, 1 given)". A count of 0 also makes stray words after `ui` or
    // `detect` an error.
    auto count = [&](std::size_t expected) -> std::expected<void, std::string> {
        auto counts = " (" + std::to_string(expected) + " expected, " + std::to_string(dirs.size()) + " given)";
        if (dirs.size() < expected) return std::unexpected(cmd + ": missing folder" + counts);
        if (dirs.size() > expected) return std::unexpected(cmd + ": too many folders" + counts);
        return unnamed();
    };
    // make runs only once the count is right, which is why the lambdas below can index dirs[0] and
    // dirs[1] without a test of their own. The number passed here must cover the highest index the
    // lambda uses.
    auto with = [&](std::size_t expected, auto make) -> std::expected<Cmd, std::string> {
        if (auto ok = count(expected); !ok) return std::unexpected(ok.error());
        return make();
    };

    if (cmd == "ui") return with(0, [] { return Cmd{Ui{}}; });
    if (cmd == "detect") return with(0, [] { return Cmd{Detect{}}; });
    if (cmd == "new") return with(1, [&] { return Cmd{New{dirs[0]}}; });
    if (cmd == "pack") return with(1, [&] { return Cmd{Pack{dirs[0]}}; });
    if (cmd == "doctor") return with(1, [&] { return Cmd{Doctor{dirs[0]}}; });
    if (cmd == "enrich") return with(1, [&] { return Cmd{Enrich{dirs[0]}}; });
    if (cmd == "import") return with(2, [&] { return Cmd{Import{dirs[0], dirs[1]}}; });
    // These two take any number of sticks from one up, so they check dirs by hand instead of
    // through with. `apply src a b` gives source src, sticks a and b, and apply set to true;
    // `plan` differs only in that last value.
    if (cmd == "plan" || cmd == "apply") {
        if (dirs.empty()) return std::unexpected(cmd + ": missing folder (a source and at least one stick)");
        if (dirs.size() == 1) return std::unexpected(cmd + ": missing folder (at least one stick)");
        if (auto named = unnamed(); !named) return std::unexpected(named.error());
        Plan p;
        p.source = dirs[0];
        p.sticks.assign(dirs.begin() + 1, dirs.end());
        p.apply = cmd == "apply";
        return p;
    }
    return std::unexpected("unknown command " + cmd);
}

// Flags may stand before, between or after the plain words, and they are collected without regard
// to the command they accompany. An unknown word starting with two dashes ends parsing at once,
// even if help was asked for earlier. A word such as `-x` does not match that test and is kept as
// a plain word.
std::expected<Args, std::string> parse(const std::vector<std::string>& args) {
    Args a;
    // Help beats version in either order: --help overwrites whatever is set, while --version gives
    // way to it.
    enum class Over { none, help, version } over = Over::none;
    std::vector<std::string> words;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // A flag with a value takes the next argument whatever it looks like.
        auto value = [&]() -> const std::string* { return i + 1 < args.size() ? &args[++i] : nullptr; };
        if (arg == "-h" || arg == "--help") {
            over = Over::help;
        } else if (arg == "-V" || arg == "--version") {
            if (over != Over::help) over = Over::version;
        } else if (arg == "--yes") {
            a.yes = true;
        } else if (arg == "--deep") {
            a.deep = true;
        } else if (arg == "--no-open") {
            a.open = false;
        } else if (arg == "--bin") {
            // With `--bin --yes` the folder becomes "--yes" and a.yes stays unset, because value
            // has moved i past that argument. When --bin comes last, the path is set to empty.
            auto v = value();
            a.bin = v ? sysfs::from_utf8(*v) : stdfs::path();
        } else if (arg == "--preset") {
            auto v = value();
            a.preset = v ? *v : std::string();
        } else if (arg == "--port") {
            auto v = value();
            a.port = v ? port_value(*v) : 0;
        } else if (arg == "--target-label") {
            // Labels pile up in the order given, one per use of the flag, which lets apply name
            // several sticks. A last --target-label with no value adds nothing.
            if (auto v = value()) a.labels.push_back(*v);
        } else if (arg.starts_with("--")) {
            return std::unexpected("unknown flag " + arg);
        } else {
            words.push_back(arg);
        }
    }
    // Help and version skip command altogether, so `kestrum-manager plan --help` prints the usage
    // instead of complaining about missing folders.
    if (over == Over::help)
        a.cmd = Help{};
    else if (over == Over::version)
        a.cmd = Version{};
    else {
        auto c = command(words);
        if (!c) return std::unexpected(c.error());
        a.cmd = std::move(*c);
    }
    return a;
}

namespace {

// Prints the report for each stick and, for apply, goes on to the label check and the copy.
// Returns 0 for a plain plan, for nothing to write and for a full copy, and 1 when at least one
// file failed. Refusals leave through fail and do not come back.
int run_plan(const Args& a, const Plan& c) {
    // A wrong folder stops the command before anything is walked.
    if (auto ok = safety::folders_first(c.source, c.sticks, c.apply); !ok) fail(ok.error());
    // sticks and plans in this object run in parallel: plans[i] belongs to sticks[i], and the
    // loops below rely on it.
    jobs::planned::Planned planned(c.source, c.sticks, a.deep);
    if (auto note = jobs::planned::source_note(c.source)) kestrum_sys::proc::print(stdout, "source: " + *note + "\n");
    for (std::size_t i = 0; i < planned.sticks.size(); ++i)
        kestrum_sys::proc::print(
            stdout, "== " + routes::head(planned.sticks[i]) + "\n" + plan::report(planned.plans[i]) + "\n");
    if (!c.apply) return 0;
    // Tested before the gate, so an apply with nothing to write succeeds without labels or --yes.
    if (!planned.writes_anything()) {
        kestrum_sys::proc::print(stdout, "nothing to write\n");
        return 0;
    }
    // The typed labels and --yes are judged here, after the reports are printed, so a refused
    // apply has still shown what it would have written.
    auto cleared = jobs::planned::gate(planned, a.labels, a.yes);
    if (!cleared) fail(cleared.error());

    // Each approval is joined to its plan by index. This holds only as long as gate returns the
    // approvals in the order of planned.sticks; another order would send one stick's plan to a
    // different stick.
    std::vector<std::pair<safety::Approved, plan::Plan>> pairs;
    for (std::size_t i = 0; i < cleared->size(); ++i) pairs.emplace_back((*cleared)[i], planned.plans[i]);

    // Guards stdout so that lines stay whole if progress is called from several threads at once.
    // Each line is built before the lock is taken, which keeps the locked part down to the print.
    std::mutex print;
    auto progress = [&print](const stdfs::path& stick, const apply::Event& ev) {
        // Only the start of a file is printed; other events pass without output. The result true
        // tells the writer to carry on, so this command has no way to cancel from here.
        if (auto* f = std::get_if<apply::FileStart>(&ev)) {
            auto line = sysfs::to_utf8(stick) + ": copy " + kestrum_sys::text::visible(f->rel) + "\n";
            std::lock_guard lock(print);
            kestrum_sys::proc::print(stdout, line);
        }
        return true;
    };
    auto outcomes = multi::apply_all(planned.source, pairs, progress);
    if (!outcomes) fail(outcomes.error());

    // A failure on one stick does not cut the summary short: all outcomes are printed first, and
    // the flag turns the exit status into 1 afterwards.
    bool failed = false;
    for (std::size_t i = 0; i < outcomes->size(); ++i) {
        auto& o = (*outcomes)[i];
        auto stick = sysfs::to_utf8(pairs[i].first.path());
        kestrum_sys::proc::print(stdout, stick + ": copied " + std::to_string(o.files) + " files, " + human(o.bytes) +
                                             "; " + std::to_string(o.failures.size()) + " failed\n");
        for (auto& [rel, why] : o.failures)
            kestrum_sys::proc::print(stderr, stick + ": failed " + kestrum_sys::text::visible(rel) + ": " +
                                                 kestrum_sys::text::visible(why) + "\n");
        if (!o.failures.empty()) failed = true;
    }
    if (failed) {
        kestrum_sys::proc::print(stdout, "not finished: apply again to write the files that failed\n");
        return 1;
    }
    kestrum_sys::proc::print(stdout,
                             "done; replug the stick, then `plan --deep` reads back what landed (now it may be RAM)\n");
    return 0;
}

}  // namespace

// std::visit needs a call operator for every alternative of Cmd, so a new command does not compile
// until Visit handles it. Visit keeps a reference to the arguments, which is enough since it lives
// only for this call.
int run(const Args& a) {
    struct Visit {
        const Args& a;
        int operator()(const Help&) const {
            kestrum_sys::proc::print(stdout, std::string(usage) + "\n");
            return 0;
        }
        int operator()(const Version&) const {
            kestrum_sys::proc::print(stdout, "kestrum-manager " + std::string(kestrum_sys::build::version) + "\n");
            return 0;
        }
        int operator()(const Detect&) const { return routes::detect(); }
        int operator()(const Ui&) const { return routes::ui(a); }
        int operator()(const New& c) const { return routes::create(a, c); }
        int operator()(const Doctor& c) const { return routes::doctor(a, c); }
        int operator()(const Pack& c) const { return routes::pack(a, c); }
        int operator()(const Import& c) const { return routes::import(a, c); }
        int operator()(const Enrich& c) const { return routes::enrich(a, c); }
        int operator()(const Plan& c) const { return run_plan(a, c); }
    };
    return std::visit(Visit{a}, a.cmd);
}

}  // namespace kestrum_manager::cli

namespace kestrum_manager {

// Does not return, and callers depend on that: they use the value of a std::expected right after
// `if (!x) fail(...)`. Flushing stdout first keeps earlier output ahead of the error when both
// streams go to the same place. std::exit does not unwind the stack, so destructors of the
// callers' local objects do not run.
void fail(const std::string& message) {
    std::fflush(stdout);
    std::string text = kestrum_sys::text::visible(message) + "\n" + cli::usage + "\n";
    kestrum_sys::proc::print(stderr, text);
    std::exit(2);
}

int main(const std::vector<std::string>& args) {
    auto a = cli::parse(args);
    if (!a) fail(a.error());
    return cli::run(*a);
}

}  // namespace kestrum_manager
