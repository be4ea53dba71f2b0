/*
 * Reads settings from a small subset of TOML into a flat map of strings. `parse` goes line by
 * line, has `read_line` classify each one, and joins the current section and key with a dot, so
 * `accent` under `[ui]` is stored as "ui.accent". Values stay text; the accessors interpret them
 * on each call and supply the defaults. Lines that are neither header nor pair are skipped without
 * an error.
 */
#include "kestrum_scan/config.hpp"

#include "kestrum_sys/fs.hpp"
#include "kestrum_sys/text.hpp"
#include "kestrum_sys/unicode.hpp"

namespace kestrum_scan::config {

namespace {

// Far beyond any real settings file; keeps a stray huge file from exhausting memory.
constexpr std::uint64_t file_cap = 16u << 20;

// A '#' inside quotes is data, so `accent = "#fff" # note` keeps its value. Backslashes escape
// only within quotes; otherwise `\"` in a value would end the quoted part too early.
std::string_view cut_comment(std::string_view line) {
    bool quoted = false;
    bool escaped = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (escaped) {
            escaped = false;
        } else if (c == '"') {
            quoted = !quoted;
        } else if (c == '\\') {
            if (quoted) escaped = true;
        } else if (c == '#' && !quoted) {
            return line.substr(0, i);
        }
    }
    return line;
}

}  // namespace

std::string unquote(std::string_view v) {
    // A value without a quote at both ends is returned as it stands, including a lone quote
    // character.
    if (v.size() < 2 || v.front() != '"' || v.back() != '"') return std::string(v);
    const std::string_view in = v.substr(1, v.size() - 2);
    std::string out;
    out.reserve(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (in[i] == '\\' && i + 1 < in.size()) {
            const char next = in[i + 1];
            // Only `\"` and `\\` are decoded. Any other pair keeps its backslash, so "C:\new"
            // comes through unchanged.
            if (next != '"' && next != '\\') out.push_back('\\');
            out.push_back(next);
            ++i;
        } else {
            out.push_back(in[i]);
        }
    }
    return out;
}

Line read_line(std::string_view line) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = kestrum_sys::unicode::trim(cut_comment(line));
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']')
        return {Line::header, kestrum_sys::unicode::trim(line.substr(1, line.size() - 2)), {}};
    // Splits at the first '=', so the value may contain more of them.
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) return {};
    return {Line::pair, kestrum_sys::unicode::trim(line.substr(0, eq)),
            kestrum_sys::unicode::trim(line.substr(eq + 1))};
}

bool is_colour(std::string_view v) {
    // Accepts #rgb and #rrggbb. The size test comes first because front() needs a non-empty view.
    if ((v.size() != 4 && v.size() != 7) || v.front() != '#') return false;
    for (char c : v.substr(1))
        if (kestrum_sys::text::hex_value(c) < 0) return false;
    return true;
}

Config Config::load(const std::filesystem::path& folder) {
    auto text = kestrum_sys::fs::read_file(folder / "kestrum.toml", file_cap);
    // Without readable, valid text the result is an empty Config, and the accessors fall back to
    // their defaults.
    if (!text || !kestrum_sys::unicode::is_valid(*text)) return {};
    return parse(*text);
}

Config Config::parse(std::string_view text) {
    // A Windows editor's byte-order mark would otherwise become part of the first key.
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    Config cfg;
    std::string section;
    while (!text.empty()) {
        const auto lf = text.find('\n');
        std::string_view raw = text.substr(0, lf);
        text = lf == std::string_view::npos ? std::string_view{} : text.substr(lf + 1);
        const Line line = read_line(raw);
        if (line.kind == Line::header) {
            section = line.name;
        } else if (line.kind == Line::pair) {
            std::string flat = section.empty() ? std::string(line.name) : section + "." + std::string(line.name);
            // A repeated key replaces the earlier value: the last one wins.
            cfg.values.insert_or_assign(std::move(flat), unquote(line.value));
        }
    }
    return cfg;
}

// The view points into the stored string, so it must not outlive this Config.
std::optional<std::string_view> Config::get(std::string_view key) const {
    const auto it = values.find(key);
    if (it == values.end()) return std::nullopt;
    return std::string_view(it->second);
}

std::string_view Config::name() const { return get("name").value_or("kestrum"); }

std::string_view Config::style() const { return get("style").value_or("general"); }

// Only the exact text "true" enables it; a missing key or "True" counts as false.
bool Config::enrichment() const { return get("enrichment") == std::optional<std::string_view>("true"); }

std::optional<std::string_view> Config::accent() const {
    const auto v = get("ui.accent");
    if (!v || !is_colour(*v)) return std::nullopt;
    return v;
}

}  // namespace kestrum_scan::config
