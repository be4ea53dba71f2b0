/*
 * Holds two ways of learning about volumes: asking PowerShell, and reading the Linux mount table.
 * The PowerShell probes share one runner and differ in their script and in how they read the
 * trimmed answer. The mount half splits the table into lines, turns each into a mount, and then
 * picks the one that holds a given path. Neither half keeps state, and text that does not parse
 * gives no answer rather than a partial one.
 */
#include "kestrum_sys/volume.hpp"

#include <algorithm>
#include <chrono>

#include "kestrum_sys/env.hpp"
#include "kestrum_sys/fs.hpp"
#include "kestrum_sys/proc.hpp"
#include "kestrum_sys/text.hpp"
#include "kestrum_sys/unicode.hpp"

#include "volume_detail.hpp"

namespace kestrum_sys::volume {

namespace stdfs = std::filesystem;

namespace powershell {

std::optional<Answer> run(std::string_view script, const std::string& kq_path) {
    const stdfs::path program = detail::powershell_program();
    proc::Options opts;
    // The path travels in the environment, apart from the script's text, so quotes or dollar signs
    // in it need no escaping in the command.
    opts.env.emplace_back("KQ_PATH", kq_path);
    opts.out_cap = 64 * 1024;
    opts.timeout = std::chrono::seconds(30);
    auto r = proc::run(program, {"-NoProfile", "-NonInteractive", "-Command", std::string(script)}, opts);
    // An answer cut at the cap is no answer: its start could pass for a whole fact.
    if (!r || r->timed_out || r->truncated) return std::nullopt;
    Answer a;
    // The exit code is handed on, not judged: a program that ran and failed still yields an
    // Answer.
    a.exit_code = r->exit_code;
    a.out = std::string(unicode::trim(unicode::lenient(r->out)));
    return a;
}

std::optional<std::string> fs_name(const stdfs::path& path) {
    auto a = run(fs_script, fs::to_utf8(path));
    if (!a || a->exit_code != 0 || a->out.empty()) return std::nullopt;
    return a->out;
}

std::optional<std::uint64_t> free_bytes(const stdfs::path& path) {
    auto a = run(free_script, fs::to_utf8(path));
    if (!a) return std::nullopt;
    // The output must be digits throughout, so an empty answer or an error message gives nothing.
    return text::decimal(a->out);
}

// Splits at the first blank: "Fixed 1000" gives the kind "Fixed" and 1000 bytes. A second blank
// would land in the number and make it fail.
std::optional<Drive> parse_drive(std::string_view answer) {
    auto blank = answer.find(' ');
    if (blank == std::string_view::npos) return std::nullopt;
    auto total = text::decimal(answer.substr(blank + 1));
    if (!total) return std::nullopt;
    return Drive{std::string(answer.substr(0, blank)), *total};
}

std::optional<Drive> drive(const stdfs::path& path) {
    // PowerShell and the root comparison see the plain form, not the extended-length one.
    std::string text = fs::to_utf8(path);
    while (text.starts_with("\\\\?\\")) text.erase(0, 4);
    auto a = run(drive_script, text);
    if (!a) return std::nullopt;
    return parse_drive(a->out);
}

}  // namespace powershell

namespace mounts {

namespace {

// Mount points escape blank, tab, line feed and backslash as three octal digits.
std::string unescape(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        // Three characters must follow the backslash. "\040" gives 4 * 8 = 32, a blank.
        if (s[i] == '\\' && s.size() - i > 3) {
            int v = 0;
            bool ok = true;
            for (std::size_t k = 1; k <= 3; ++k) {
                char c = s[i + k];
                if (c < '0' || c > '7') {
                    ok = false;
                    break;
                }
                v = v * 8 + (c - '0');
            }
            // Three octal digits reach 511, but a byte ends at 255. A sequence refused here keeps
            // its backslash and is copied character by character.
            if (ok && v < 256) {
                out.push_back(static_cast<char>(v));
                i += 3;
                continue;
            }
        }
        out.push_back(s[i]);
    }
    return out;
}

std::optional<unsigned> small_number(std::string_view s) {
    // Nine digits stay below 2^32, so the cast cannot lose anything.
    if (s.size() > 9) return std::nullopt;
    auto v = text::decimal(s, UINT32_MAX, text::Plus::refused);
    if (!v) return std::nullopt;
    return static_cast<unsigned>(*v);
}

// FUSE mounts name their driver, not the file system it serves.
std::string fs_of(std::string_view type) {
    for (std::string_view prefix : {"fuse.", "fuseblk."}) {
        // A type that is nothing but the prefix is kept, as cutting it would leave an empty name.
        if (type.starts_with(prefix) && type.size() > prefix.size()) {
            type.remove_prefix(prefix.size());
            break;
        }
    }
    if (type == "fusefat") return "vfat";
    return std::string(type);
}

}  // namespace

std::optional<Mount> parse_line(std::string_view line) {
    std::vector<std::string_view> f;
    std::size_t pos = 0;
    while (pos < line.size()) {
        auto end = line.find(' ', pos);
        if (end == std::string_view::npos) end = line.size();
        if (end > pos) f.push_back(line.substr(pos, end - pos));
        pos = end + 1;
    }
    // id parent major:minor root point options [optional...] - fstype source superoptions
    if (f.size() < 8) return std::nullopt;
    // The number of optional fields varies, so the type is found by the dash. In "30 1 8:2 / /data
    // rw shared:5 - ext4 /dev/sdb2 rw" the dash is field 7 and the type field 8. Without a dash
    // the index runs to the end and the next test refuses the line.
    std::size_t dash = 6;
    while (dash < f.size() && f[dash] != "-") ++dash;
    if (dash + 1 >= f.size()) return std::nullopt;
    auto colon = f[2].find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    auto major = small_number(f[2].substr(0, colon));
    auto minor = small_number(f[2].substr(colon + 1));
    if (!major || !minor) return std::nullopt;
    Mount m;
    m.major = *major;
    m.minor = *minor;
    // Unescaped only after the split, or a blank inside a mount point would have cut it in two.
    m.point = unescape(f[4]);
    m.fstype = fs_of(f[dash + 1]);
    if (m.point.empty() || m.point.front() != '/') return std::nullopt;
    return m;
}

std::vector<Mount> parse(std::string_view text) {
    std::vector<Mount> out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        auto end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        // A line that does not parse is skipped, and the rest of the table still counts.
        if (auto m = parse_line(text.substr(pos, end - pos))) out.push_back(std::move(*m));
        pos = end + 1;
    }
    return out;
}

// Every mount point that contains the path is one of its ancestors, so the longest is the nearest.
// On a tie the later entry wins, as a later mount on the same point covers the earlier one. The
// result is a copy, so it outlives a temporary list.
std::optional<Mount> holding(const std::vector<Mount>& all, std::string_view path) {
    const Mount* best = nullptr;
    const auto at = fs::from_utf8(path);
    for (const auto& m : all) {
        if (fs::inside(at, fs::from_utf8(m.point)) && (!best || m.point.size() >= best->point.size())) best = &m;
    }
    if (!best) return std::nullopt;
    return *best;
}

}  // namespace mounts

}  // namespace kestrum_sys::volume
