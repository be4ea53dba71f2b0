/*
 * Runs an import from the command line: both folders are checked and resolved, a plan is made and
 * printed, and only with `yes` is that same plan carried out. Files are copied first and playlists
 * written after them. A target that already exists counts as a failure and is left alone. Failures
 * are collected instead of ending the run, so one bad file does not hold up the others.
 */
#include <cstdio>

#include "kestrum_manager/import/import.hpp"
#include "kestrum_manager/kestrum_manager.hpp"
#include "kestrum_manager/prepare/pack.hpp"
#include "kestrum_manager/prepare/safety.hpp"
#include "kestrum_sys/fs.hpp"
#include "kestrum_sys/proc.hpp"
#include "kestrum_sys/text.hpp"

namespace kestrum_manager::import::run {

namespace sysfs = kestrum_sys::fs;
namespace stdfs = std::filesystem;
using kestrum_sys::text::visible;

namespace {

std::unexpected<apply::Error> io_error(std::string text) {
    return std::unexpected(apply::Error{apply::Error::Kind::Other, std::move(text)});
}

// Counts line ends and takes off one for the "#EXTM3U" header, so "#EXTM3U\na\nb\n" gives 2. A
// text without line ends gives 0, as subtracting from an unsigned zero would wrap to a huge
// number.
std::size_t entries_of(const std::string& text) {
    std::size_t lines = 0;
    for (char c : text)
        if (c == '\n') ++lines;
    return lines == 0 ? 0 : lines - 1;
}

// Builds the whole listing in one string and prints it with a single call, with the totals last so
// that they stay in view after a long plan.
void print_plan(const Plan& plan, const kestrum_scan::walk::Left& left) {
    std::string s;
    for (const auto& c : plan.copy) s += "copy " + visible(c.from) + " -> " + visible(c.to) + "\n";
    for (const auto& l : plan.lists)
        s += "list " + visible(l.from) + " -> " + visible(l.to) + " (" + std::to_string(entries_of(l.text)) +
             " entries)\n";
    for (const auto& k : plan.skip) s += "skip " + visible(k.from) + ": " + visible(k.why) + "\n";
    // Every name below `from` is accounted for: what the walk does not look at is named.
    for (const auto& line : left_names(left)) s += line + "\n";
    if (auto line = left_line(left)) s += *line + "\n";
    s += std::to_string(plan.copy.size()) + " to copy, " + std::to_string(plan.lists.size()) + " playlists to write, " +
         std::to_string(plan.skip.size()) + " skipped\n";
    kestrum_sys::proc::print(stdout, s);
}

}  // namespace

// Returns the resolved pair, `from` first and source second. The two have the same type, so a swap
// would compile unnoticed. Every test after the resolving works on the resolved paths, and callers
// should go on with those and not with the paths they passed in.
std::expected<std::pair<stdfs::path, stdfs::path>, std::string> check(const stdfs::path& from,
                                                                      const stdfs::path& source,
                                                                      const std::vector<stdfs::path>& mounts) {
    auto f = sysfs::resolve(from);
    if (!f) return std::unexpected("from " + sysfs::to_utf8(from) + ": " + f.error());
    // A file or a closed folder would walk as nothing and import nothing, reported as done.
    if (auto why = safety::unlistable(*f)) return std::unexpected("from " + sysfs::to_utf8(from) + ": " + *why);
    auto s = sysfs::resolve(source);
    if (!s) return std::unexpected("source " + sysfs::to_utf8(source) + ": " + s.error());
    auto shown_from = sysfs::to_utf8(*f);
    auto shown = sysfs::to_utf8(*s);
    // The settings file marks a folder as a source, so a mistyped path is refused before anything
    // is planned for it. A folder of that name does not count.
    auto settings = sysfs::stat(*s / "kestrum.toml");
    if (!settings || settings->type != sysfs::Type::file)
        return std::unexpected(shown + ": no kestrum.toml; run `new` first");
    if (auto m = pack::on_mount(*s, mounts))
        return std::unexpected(shown + ": on the mounted volume " + sysfs::to_utf8(*m) +
                               "; import into a source folder, then apply");
    // With one folder inside the other, the import would write into the tree it reads from.
    if (safety::overlap(*s, *f)) return std::unexpected(shown_from + " and " + shown + " overlap");
    return std::pair{*f, *s};
}

// Writes under a temporary name, checks the result and then renames, so the final name never shows
// a half-written list. If the rename fails, a look at the final path tells a playlist that turned
// up meanwhile from any other error. Returns the bytes written.
std::expected<std::uint64_t, apply::Error> write_one(const stdfs::path& final_path, std::string_view text) {
    auto parent = final_path.has_parent_path() ? final_path.parent_path() : final_path;
    if (auto r = sysfs::make_dirs(parent); !r) return io_error(r.error());
    auto tmp = apply::temp_path(final_path);
    {
        // The block ends the handle's life before the file is read back and renamed. The close is
        // still called by hand, because its error has to reach the caller.
        auto f = sysfs::WFile::open_write(tmp, true);
        if (!f) return io_error(f.error());
        if (auto w = f->write(std::span<const char>(text.data(), text.size())); !w) return io_error(w.error());
        if (auto y = f->sync(); !y) return io_error(y.error());
        if (auto c = f->close(); !c) return io_error(c.error());
    }
    // Compared before the rename, so a text that reads back different does not get the final name.
    auto back = sysfs::read_file(tmp);
    if (!back) return io_error(sysfs::last_error());
    if (*back != text) return io_error("verify failed: playlist reads back different");
    // Never replaces: a playlist that appeared meanwhile stays as it is.
    if (auto r = sysfs::rename_new(tmp, final_path); !r)
        return io_error(sysfs::lstat(final_path) ? std::string(appeared) : r.error());
    return text.size();
}

// Tries every item of the plan and returns the counts with the failures. `starting` is called
// without a test, so it must hold a function.
Written write_plan(const Plan& plan, const stdfs::path& from, const stdfs::path& source,
                   const std::function<void(const std::string&)>& starting) {
    Written w;
    auto one = [&](const std::string& to, auto write) {
        // Announced before the existence test, so a target that then fails has been named too.
        starting(to);
        auto dst = source / sysfs::from_utf8(to);
        // lstat does not follow links, so even a link that points nowhere counts as an existing
        // target.
        if (sysfs::lstat(dst)) {
            w.failures.emplace_back(to, appeared);
            return;
        }
        std::expected<std::uint64_t, apply::Error> r = write(dst);
        if (!r) {
            w.failures.emplace_back(to, r.error().text);
            return;
        }
        // Reached only on success, so files and bytes leave out what failed.
        ++w.files;
        w.bytes += *r;
    };
    for (const auto& c : plan.copy)
        one(c.to, [&](const stdfs::path& dst) {
            return apply::copy_chunked(
                from / sysfs::from_utf8(c.from), dst, [](std::uint64_t) { return true; }, apply::Finish::keep);
        });
    // Playlists come last so that the files they name are in place first. They are written even if
    // some of those copies failed.
    for (const auto& l : plan.lists) one(l.to, [&](const stdfs::path& dst) { return write_one(dst, l.text); });
    return w;
}

// A run without `yes` is a success, not an error. With it, a single failed item makes the result
// an error, but only after everything was tried and reported.
std::expected<void, std::string> cli(const stdfs::path& from, const stdfs::path& source, bool yes,
                                     const std::vector<stdfs::path>& mounts) {
    auto dirs = check(from, source, mounts);
    if (!dirs) return std::unexpected(dirs.error());
    const auto& [f, s] = *dirs;
    kestrum_scan::walk::Left left;
    auto p = plan(f, s, &left);
    print_plan(p, left);
    if (!yes) {
        kestrum_sys::proc::print(stdout, "(read only; nothing written; add --yes to copy)\n");
        return {};
    }
    auto w = write_plan(p, f, s,
                        [](const std::string& to) { kestrum_sys::proc::print(stdout, "copy " + visible(to) + "\n"); });
    kestrum_sys::proc::print(stdout, "wrote " + std::to_string(w.files) + " files, " + human(w.bytes) + "; " +
                                         std::to_string(w.failures.size()) + " failed\n");
    // Failures go to stderr, apart from the progress and totals on stdout.
    for (const auto& [to, why] : w.failures)
        kestrum_sys::proc::print(stderr, "failed " + visible(to) + ": " + visible(why) + "\n");
    if (!w.failures.empty()) return std::unexpected("some copies failed; run import again to finish");
    return {};
}

}  // namespace kestrum_manager::import::run
