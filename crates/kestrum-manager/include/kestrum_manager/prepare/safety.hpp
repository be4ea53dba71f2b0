#pragma once
// Clearing a stick for writing: it carries a label in its own kestrum.toml, the user named
// exactly that label and confirmed, and it is no system or home folder and does not overlap
// the source. Every refusal is one line; nothing here writes.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrum_manager::safety {

namespace detail {
struct Maker;
}

// A stick cleared for writing; only the checks below make one.
class Approved {
public:
    // The stick's canonical path (links followed; the extended-length form on Windows).
    const std::filesystem::path& path() const { return path_; }
    bool operator==(const Approved&) const = default;

private:
    friend struct detail::Maker;
    explicit Approved(std::filesystem::path p) : path_(std::move(p)) {}
    std::filesystem::path path_;
};

inline constexpr const char* label_hint = "(plan shows each stick's label=)";

// Clears a stick for a write from the source: canonical source, writable, no overlap, named.
std::expected<Approved, std::string> approve(const std::filesystem::path& source, const std::filesystem::path& stick,
                                             const std::optional<std::string>& label, bool confirm);
// Clears a stick for a write without a source (writable, then named).
std::expected<Approved, std::string> approve_stick(const std::filesystem::path& stick,
                                                   const std::optional<std::string>& label, bool confirm);
// The stick's canonical path, unless it cannot be resolved or is a system folder.
std::expected<std::filesystem::path, std::string> writable(const std::filesystem::path& stick);
// A refusal when the canonical path is a system folder, the system drive or the home folder.
std::expected<void, std::string> not_system(const std::filesystem::path& canonical);
// Clears the canonical stick when its own label equals the given one and the write is confirmed.
std::expected<Approved, std::string> named(const std::filesystem::path& canonical,
                                           const std::optional<std::string>& label, bool confirm);

// The source's canonical path; failure: "source {typed}: {the system's text}".
std::expected<std::filesystem::path, std::string> source_root(const std::filesystem::path& source);
// The stick's canonical path; failure: "stick {typed}: {the system's text}".
std::expected<std::filesystem::path, std::string> stick_root(const std::filesystem::path& stick);
// Whether two canonical folders are one or one lies inside the other: by whole components of
// their names, or by file identity, in both directions: some folder inside one of them (hidden
// ones included) is the other or one of the other's ancestors under another name (a bind
// mount, a second mount of the same volume). Walks the folders of both trees.
bool overlap(const std::filesystem::path& a, const std::filesystem::path& b);

// The system's text when the folder cannot be listed (not a folder, no permission); absent
// when it can.
std::optional<std::string> unlistable(const std::filesystem::path& dir);

// The folders of a plan or write, checked before anything is walked, so a wrong folder stops
// the command at once: the source and every stick resolve and can be listed; for a write
// also, stick by stick, what the gate refuses by path alone (a system or home folder, overlap
// with the source, the same stick given twice), in the gate's own words.
std::expected<void, std::string> folders_first(const std::filesystem::path& source,
                                               const std::vector<std::filesystem::path>& sticks, bool write);

// The stick's own label: the top-level key "label" of its kestrum.toml; absent without one.
std::optional<std::string> label_of(const std::filesystem::path& stick);
// The text in double quotes, with backslash escapes for quotes, backslashes and controls.
std::string quoted(std::string_view s);

}  // namespace kestrum_manager::safety
