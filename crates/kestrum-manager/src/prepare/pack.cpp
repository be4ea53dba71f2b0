/*
 * Turns a source folder into one that can start from a stick, with programs, start files, an index
 * and static pages. pack checks the folder, the mounts and the programs before it writes anything,
 * then works through the outputs in a fixed order and stops at the first failure, leaving what was
 * already written. The list it returns holds paths relative to the source, and missing_builds
 * searches such a list to warn about a launcher that was not copied.
 */
#include "kestrum_manager/prepare/pack.hpp"

#include <algorithm>
#include <array>

#include "kestrum_assets/assets.hpp"
#include "kestrum_manager/prepare/static_page.hpp"
#include "kestrum_scan/index.hpp"
#include "kestrum_sys/fs.hpp"
#include "kestrum_sys/version.hpp"

namespace kestrum_manager::pack {

namespace sysfs = kestrum_sys::fs;
namespace stdfs = std::filesystem;

// Kept as data in crates/kestrum-manager/data/ (tools/make-third-party.py writes it) and
// compiled in with the page files.
std::string_view third_party() {
    for (const auto& f : kestrum_assets::manager_data())
        if (f.name == "THIRD-PARTY.txt") return f.bytes;
    return {};
}

std::string_view version() {
    // Kept static because the returned view points into it.
    static const std::string line = "kestrum " + std::string(kestrum_sys::build::version) + "\n";
    return line;
}

std::string_view start_here() {
    return "Kestrum: your media library on this stick\n"
           "\n"
           "Windows: double-click \"Start (Windows).cmd\".\n"
           "Linux:   double-click \"Start (Linux).sh\" (or run: sh \"Start (Linux).sh\").\n"
           "\n"
           "Your browser opens the library. No internet is needed.\n"
           "To watch on a phone or TV on the same network, press the Share button (phone icon).\n"
           "When you are done, press Quit (eject icon) and wait until it says you can unplug the stick.\n"
           "\n"
           "Mac, or a computer that will not run programs from a stick: open \"index.html\" here in a\n"
           "browser. The library, covers, player and subtitles work; Share and Quit do not.\n";
}

// exec replaces the shell, so the lines after it run only when no executable launcher is found in
// place. The copy is then given --root "$PWD", since it no longer lies beside the library. The
// cleanup job runs in the background with its streams on /dev/null, so it does not hold the
// terminal open.
std::string_view start_linux() {
    // Desktops mount FAT sticks without execute bits; then a private copy of the launcher runs,
    // pointed back at the stick. Once it runs, its file is no longer needed and goes away (the
    // remover leaves the stick's folder at once, so the stick can still be unmounted).
    return "#!/bin/sh\n"
           "# Linux: double-click, or run `sh \"Start (Linux).sh\"`\n"
           "cd \"$(dirname \"$0\")\" || exit 1\n"
           "[ -x ./launcher/kestrum-launcher ] && exec ./launcher/kestrum-launcher \"$@\"\n"
           "t=$(mktemp -d \"${TMPDIR:-/tmp}/kestrum.XXXXXX\") || exit 1\n"
           "cp ./launcher/kestrum-launcher \"$t/kestrum-launcher\" && chmod 700 \"$t/kestrum-launcher\" || exit 1\n"
           "(cd / && sleep 5; rm -rf \"$t\") >/dev/null 2>&1 </dev/null &\n"
           "exec \"$t/kestrum-launcher\" --root \"$PWD\" \"$@\"\n";
}

std::string_view start_windows() {
    // start takes a first quoted argument as the window title, so the empty one keeps the path
    // from being read as that. %~dp0 ends in a backslash, which is why launcher follows it
    // directly.
    return "@echo off\r\n"
           "start \"\" \"%~dp0launcher\\kestrum-launcher.exe\"\r\n";
}

// path must already be canonical, because it is compared with canonical mount roots; pack passes
// the resolved source. A mount that cannot be resolved is skipped, and the first match wins.
std::optional<stdfs::path> on_mount(const stdfs::path& path, const std::vector<stdfs::path>& mounts) {
    for (const auto& m : mounts) {
        auto root = sysfs::canonical(m);
        if (root && sysfs::inside(path, *root)) return *root;
    }
    return std::nullopt;
}

namespace {

// The order matters: pack sets the execute bit for entry 0, and missing_builds pairs entry 0 with
// Linux and entry 1 with Windows.
constexpr std::array<std::string_view, 2> programs = {"kestrum-launcher", "kestrum-launcher.exe"};

// The program folder as people read it: an empty one is where the names are looked up.
std::string folder_text(const stdfs::path& bin) {
    return bin.empty() ? std::string("the current folder") : sysfs::to_utf8(bin);
}

std::expected<void, std::string> copy_file(const stdfs::path& from, const stdfs::path& to, bool exec) {
    auto in = sysfs::File::open_read(from);
    if (!in) return std::unexpected(sysfs::last_error());
    auto out = sysfs::WFile::open_write(to, true);
    if (!out) return std::unexpected(out.error());
    std::string buf(1 << 20, '\0');
    // at is the read offset: a file of 2.5 MiB takes at least three reads of up to 1 MiB, and a
    // read of zero bytes marks the end.
    for (std::uint64_t at = 0;;) {
        auto got = in->read(at, std::span<char>(buf.data(), buf.size()));
        if (!got) return std::unexpected(got.error());
        if (*got == 0) break;
        if (auto w = out->write(std::span<const char>(buf.data(), *got)); !w) return w;
        at += *got;
    }
    if (exec) out->set_executable();
    // The result of close is passed on, since a write error may show up only there.
    return out->close();
}

}  // namespace

std::expected<std::vector<std::string>, std::string> pack(const stdfs::path& source, const stdfs::path& bin,
                                                          const std::vector<stdfs::path>& mounts) {
    // Resolved first, so that a source reached through a link is still recognised by on_mount as
    // lying on a mounted volume.
    auto canon = sysfs::resolve(source);
    if (!canon) return std::unexpected("source " + sysfs::to_utf8(source) + ": " + canon.error());
    const auto& root = *canon;
    const auto shown = sysfs::to_utf8(root);

    auto settings = sysfs::stat(root / "kestrum.toml");
    if (!settings || settings->type != sysfs::Type::file)
        return std::unexpected(shown + ": no kestrum.toml; run `new` first");
    if (auto m = on_mount(root, mounts))
        return std::unexpected(shown + ": on the mounted volume " + sysfs::to_utf8(*m) +
                               "; pack a source folder, then apply");

    std::vector<std::string_view> found;
    for (auto name : programs) {
        auto meta = sysfs::stat(bin / sysfs::from_utf8(name));
        if (meta && meta->type == sysfs::Type::file) found.push_back(name);
    }
    // One program is enough to go on; missing_builds can warn about the other.
    if (found.empty())
        return std::unexpected(folder_text(bin) +
                               ": no kestrum-launcher or kestrum-launcher.exe; run `just launchers`");

    // What failed names the file, so that the user sees which one is in the way.
    auto failed = [&](std::string_view rel, const std::string& why) {
        return std::unexpected(shown + ": " + std::string(rel) + ": " + why);
    };
    std::vector<std::string> written;

    if (auto made = sysfs::make_dirs(root / "launcher"); !made) return failed("launcher", made.error());
    for (auto name : found) {
        auto copied =
            copy_file(bin / sysfs::from_utf8(name), root / "launcher" / sysfs::from_utf8(name), name == programs[0]);
        auto rel = "launcher/" + std::string(name);
        if (!copied) return failed(rel, copied.error());
        written.push_back(rel);
    }

    const std::array<std::pair<std::string_view, std::string_view>, 5> texts = {{
        {"launcher/THIRD-PARTY.txt", third_party()},
        {"launcher/VERSION.txt", version()},
        {"START HERE.txt", start_here()},
        {"Start (Linux).sh", start_linux()},
        {"Start (Windows).cmd", start_windows()},
    }};
    for (const auto& [rel, text] : texts) {
        if (auto w = sysfs::write_whole(root / sysfs::from_utf8(rel), text, sysfs::Sync::no, rel == "Start (Linux).sh");
            !w)
            return failed(rel, w.error());
        written.emplace_back(rel);
    }

    // source_stale takes cache/index.tsv as the sign of a packed source, so on a first pack a
    // failure in any step above leaves the source reported as not packed.
    if (auto rows = kestrum_scan::index::write(root); !rows) return failed("cache/index.tsv", rows.error());
    written.emplace_back("cache/index.tsv");

    auto page = static_page::write(root);
    if (!page) return std::unexpected(shown + ": " + page.error());
    written.insert(written.end(), page->begin(), page->end());
    return written;
}

// The search is for the exact text pack records, so both must build it the same way. With only
// "launcher/kestrum-launcher" in written, the Linux entry is passed over and one warning names
// kestrum-launcher.exe and Windows. The list from a successful pack gives at most one warning, as
// pack refuses a folder with neither program.
std::vector<std::string> missing_builds(const std::vector<std::string>& written, const stdfs::path& bin) {
    struct Build {
        std::string_view name, script, system;
    };
    static constexpr std::array<Build, 2> builds = {{
        {programs[0], "Start (Linux).sh", "Linux"},
        {programs[1], "Start (Windows).cmd", "Windows"},
    }};
    std::vector<std::string> out;
    for (const auto& b : builds) {
        auto rel = "launcher/" + std::string(b.name);
        if (std::find(written.begin(), written.end(), rel) != written.end()) continue;
        out.push_back("warning: no " + std::string(b.name) + " in " + folder_text(bin) + ", so \"" +
                      std::string(b.script) + "\" cannot start the launcher on " + std::string(b.system) +
                      "; pack again with that build there");
    }
    return out;
}

}  // namespace kestrum_manager::pack
