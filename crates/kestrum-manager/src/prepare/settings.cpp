#include "kestrum_manager/prepare/settings.hpp"

#include <algorithm>
#include <array>
#include <functional>
#include <mutex>
#include <optional>

#include "kestrum_manager/prepare/apply.hpp"
#include "kestrum_manager/prepare/safety.hpp"
#include "kestrum_scan/config.hpp"
#include "kestrum_sys/fs.hpp"
#include "kestrum_sys/unicode.hpp"

namespace kestrum_manager::settings {

namespace sysfs = kestrum_sys::fs;
namespace stdfs = std::filesystem;
namespace uni = kestrum_sys::unicode;
using kestrum_scan::config::Config;
using kestrum_scan::config::Line;

namespace {

constexpr std::string_view file_name = "kestrum.toml";
constexpr std::string_view bom = "\xEF\xBB\xBF";
// Far beyond any real settings file, as the reader's own limit.
constexpr std::uint64_t file_cap = 16u << 20;

// Below U+0020, or U+007F to U+009F: such a character could start a new line of the file
// or hide what the text says.
bool has_control(std::string_view text) {
    for (char32_t c : uni::decode(text))
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
    return false;
}

std::expected<void, std::string> check(const Edit& e) {
    if (uni::trim(e.name).empty() || uni::length(e.name) > 80 || has_control(e.name))
        return std::unexpected(std::string("name: 1 to 80 characters, one line"));
    const auto& names = styles();
    if (std::find(names.begin(), names.end(), e.style) == names.end()) {
        std::string list;
        for (const auto& n : names) list += (list.empty() ? "" : ", ") + n;
        return std::unexpected("style: pick one of " + list);
    }
    // The reader's colour rule, on the accent text itself: nothing can ride along behind a
    // quote or a line feed.
    if (!e.accent.empty() && !kestrum_scan::config::is_colour(e.accent))
        return std::unexpected(std::string("accent: #rgb or #rrggbb only"));
    return {};
}

struct Replacement {
    std::string key;    // flat key
    std::string value;  // as written after " = "
    bool found = false;
};

// The flat key's last "."-separated part, as it is written inside its section.
std::string_view bare(std::string_view flat) {
    auto dot = flat.rfind('.');
    return dot == std::string_view::npos ? flat : flat.substr(dot + 1);
}

// Saves of one source take the same lock; a few locks shared by all sources keep the table
// fixed in size.
std::mutex& save_lock(const stdfs::path& root) {
    static std::array<std::mutex, 16> locks;
    return locks[std::hash<std::string>{}(sysfs::to_utf8(root)) % locks.size()];
}

}  // namespace

const std::vector<std::string>& styles() {
    static const std::vector<std::string> names = {"general", "quarrow-lintmoss"};
    return names;
}

namespace text {

std::string tail(std::string_view line) {
    bool inside = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        if (inside && c == '\\') {
            ++i;
        } else if (c == '"') {
            inside = !inside;
        } else if (c == '#' && !inside) {
            std::size_t start = i;
            while (start > 0 && (line[start - 1] == ' ' || line[start - 1] == '\t')) --start;
            return std::string(line.substr(start));
        }
    }
    return {};
}

std::string quoted(std::string_view t) {
    std::string out = "\"";
    for (char c : t) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out + "\"";
}

}  // namespace text

std::expected<std::string, std::string> apply(std::string_view input, const Edit& e) {
    if (auto ok = check(e); !ok) return std::unexpected(ok.error());
    std::vector<Replacement> reps = {{"name", text::quoted(e.name)},
                                     {"style", text::quoted(e.style)},
                                     {"enrichment", e.enrichment ? "true" : "false"}};
    if (!e.accent.empty()) reps.push_back({"ui.accent", text::quoted(e.accent)});

    // The reader skips one byte-order mark at the start; so does the edit, and the mark stays
    // first whatever is inserted.
    std::string_view lead = input.starts_with(bom) ? bom : std::string_view();
    std::vector<std::string> lines;
    std::optional<std::size_t> first_header, after_ui;
    std::string section;
    for (std::string_view rest = input.substr(lead.size()); !rest.empty();) {
        auto lf = rest.find('\n');
        std::string_view raw = lf == std::string_view::npos ? rest : rest.substr(0, lf + 1);
        rest.remove_prefix(raw.size());
        bool had_lf = raw.ends_with('\n');
        std::string_view body = had_lf ? raw.substr(0, raw.size() - 1) : raw;
        Line l = kestrum_scan::config::read_line(body);
        if (l.kind == Line::header) {
            section = l.name;
            if (!first_header) first_header = lines.size();
            if (section == "ui") after_ui = lines.size() + 1;
        }
        if (l.kind != Line::pair) {
            lines.emplace_back(raw);
            continue;
        }
        std::string key = section.empty() ? std::string(l.name) : section + "." + std::string(l.name);
        if (key == "ui.accent" && e.accent.empty()) continue;
        auto rep = std::find_if(reps.begin(), reps.end(), [&](const Replacement& r) { return r.key == key; });
        if (rep == reps.end()) {
            lines.emplace_back(raw);
            continue;
        }
        rep->found = true;
        std::string_view trimmed = uni::trim(body);
        lines.push_back(std::string(bare(key)) + " = " + rep->value + text::tail(trimmed) + (had_lf ? "\n" : ""));
    }
    if (!lines.empty() && !lines.back().ends_with('\n')) lines.back() += '\n';

    std::size_t end_before_ui = lines.size();
    if (!e.accent.empty() && !reps.back().found) {
        std::string line = "accent = " + reps.back().value + "\n";
        if (after_ui) {
            lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(*after_ui), line);
        } else {
            lines.push_back("[ui]\n");
            lines.push_back(line);
        }
    }
    std::string missing;
    for (std::size_t i = 0; i < 3; ++i)
        if (!reps[i].found) missing += reps[i].key + " = " + reps[i].value + "\n";
    if (!missing.empty()) {
        std::size_t at = first_header ? *first_header : end_before_ui;
        // An inserted accent line only ever lies after the first header, so it moves nothing
        // before it.
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), missing);
    }
    std::string out(lead);
    for (const auto& l : lines) out += l;
    return out;
}

namespace {

// Why the settings file could not be read, as one line naming it.
std::string unreadable(const stdfs::path& file) {
    auto why = sysfs::last_error();
    if (auto m = sysfs::stat(file); m && m->size > file_cap) why = "larger than 16 MiB, more than settings may hold";
    return sysfs::to_utf8(file) + ": " + why;
}

std::unexpected<Unsaved> refused(std::string text) { return std::unexpected(Unsaved{false, std::move(text)}); }

}  // namespace

std::expected<std::string, Unsaved> save(const stdfs::path& source, const Edit& edit,
                                         const std::vector<stdfs::path>& sticks) {
    auto file = source / file_name;
    auto root = sysfs::resolve(source);
    // Held across the whole read, edit, write and read back: the next save of this source
    // must start from what this one left, or one of them is lost.
    std::lock_guard hold(save_lock(root ? *root : source));
    auto input = sysfs::read_file(file, file_cap);
    if (!input) return refused(unreadable(file));
    if (!root) return refused(root.error());
    for (const auto& s : sticks) {
        auto stick = sysfs::canonical(s);
        if (stick && sysfs::inside(*root, *stick))
            return refused("that is a stick; only a source's settings are edited here");
    }
    auto out = settings::apply(*input, edit);
    if (!out) return refused(out.error());
    // Read back under the lock: what this save landed, whatever the next one will write.
    if (auto r = sysfs::replace_whole(file, *out, apply::temp_suffix); !r)
        return refused(sysfs::to_utf8(file) + ": " + r.error());
    auto landed = sysfs::read_file(file, file_cap);
    if (!landed) return std::unexpected(Unsaved{true, unreadable(file)});
    return *landed;
}

std::vector<std::string> differ(const stdfs::path& source, const stdfs::path& stick) {
    Config a = Config::load(source), b = Config::load(stick);
    std::vector<std::string> out;
    if (a.name() != b.name()) out.push_back("name");
    if (a.style() != b.style()) out.push_back("style");
    if (a.accent() != b.accent()) out.push_back("accent");
    if (a.enrichment() != b.enrichment()) out.push_back("online covers");
    return out;
}

}  // namespace kestrum_manager::settings
