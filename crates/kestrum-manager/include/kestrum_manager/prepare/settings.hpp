#pragma once
// Editing a source's kestrum.toml in place: the name, style, accent colour and enrichment
// switch change; every other line (keys, sections, comments, blank lines, their order, the
// trailing comments of edited lines) stays as the user wrote it. Sticks are never edited.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kestrum_manager::settings {

// One change from the manager page.
struct Edit {
    std::string name;
    std::string style;
    std::string accent;  // "#rgb" or "#rrggbb"; empty removes the accent setting
    bool enrichment = false;
};

// The style names, in the presets' order.
const std::vector<std::string>& styles();

// Why a save gives no text back: refused with the file as it was, or landed but not read back.
struct Unsaved {
    bool landed = false;
    std::string text;
};

// Rewrites the source's kestrum.toml with the edit (through a temporary file of this save's
// own and a rename), unless the source lies on one of the listed sticks or the edit is
// refused. Saves of one source run one at a time; the text as it landed, read back.
std::expected<std::string, Unsaved> save(const std::filesystem::path& source, const Edit& edit,
                                         const std::vector<std::filesystem::path>& sticks);

// The settings text with the edit applied, or the refusal.
std::expected<std::string, std::string> apply(std::string_view text, const Edit& edit);

// The labels of the settings that differ between the source and the stick, of "name",
// "style", "accent" and "online covers", in this order.
std::vector<std::string> differ(const std::filesystem::path& source, const std::filesystem::path& stick);

namespace text {
// The trimmed line's trailing comment with the blanks before it, or the empty text.
std::string tail(std::string_view line);
// The text as a basic string of the settings file: backslashes doubled, quotes escaped.
std::string quoted(std::string_view text);
}  // namespace text

}  // namespace kestrum_manager::settings
