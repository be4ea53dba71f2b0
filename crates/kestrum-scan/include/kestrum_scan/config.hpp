#pragma once
// The settings file kestrum.toml: a small line-based subset of TOML read into flat keys
// ("name", "ui.accent"). Reading never fails; what is not understood is ignored.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace kestrum_scan::config {

// How the reader takes one line of the file (without its line feed): a section header with
// the section's name, a key and its raw value, or anything else, which it ignores. The
// settings editor goes by the same rules, so an edit always has the effect it reports.
struct Line {
    enum Kind { other, header, pair } kind = other;
    std::string_view name;   // the section of a header, the key of a pair (both trimmed)
    std::string_view value;  // the pair's value as written, trimmed, still quoted
};
Line read_line(std::string_view line);

// Whether the text is a colour the settings accept: "#rgb" or "#rrggbb", hex in either case.
bool is_colour(std::string_view text);

// The text between double quotes as the reader unquotes it; other text unchanged.
std::string unquote(std::string_view value);

struct Config {
    // Flat key (section "." key inside a section) -> unquoted value.
    std::map<std::string, std::string, std::less<>> values;

    // kestrum.toml in the folder; empty when missing, unreadable or not UTF-8.
    static Config load(const std::filesystem::path& folder);
    static Config parse(std::string_view text);

    std::optional<std::string_view> get(std::string_view key) const;
    std::string_view name() const;   // "kestrum" when absent
    std::string_view style() const;  // "general" when absent
    bool enrichment() const;         // only the exact value "true"
    // "#rgb" or "#rrggbb" from ui.accent, case kept; none otherwise.
    std::optional<std::string_view> accent() const;

    bool operator==(const Config&) const = default;
};

}  // namespace kestrum_scan::config
