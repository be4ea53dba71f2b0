#pragma once
// Receipts: a plain-text record of one finished write, kept on this computer and never on a
// stick. The text is made from the job record; the store creates each file new, under a name
// holding the time and the job id, and lists the newest.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "kestrum_manager/front/jobs/jobs.hpp"

namespace kestrum_manager::receipt {

// "YYYY-MM-DD hh:mm" in UTC for the seconds since 1970 (seconds dropped, not rounded).
std::string utc(std::int64_t seconds);

// The source's files (the scan's walk, without the root's kestrum.toml) with their current
// sizes (0 when one cannot be read), in ascending byte order of the path.
using Listing = std::vector<std::pair<std::string, std::uint64_t>>;
Listing listing(const std::filesystem::path& source);

// (number of files, FNV-1a 64) over the "path TAB size LF" lines of the listing, leaving out
// every path in `left_out`.
std::pair<std::uint64_t, std::uint64_t> list_hash(const Listing& files,
                                                  const std::set<std::string, std::less<>>& left_out);
// The same over the source's listing taken now.
std::pair<std::uint64_t, std::uint64_t> list_hash(const std::filesystem::path& source,
                                                  const std::set<std::string, std::less<>>& left_out);

// The receipt text of the job, with each stick's verification line taken from `verified`
// (for the job's source and that stick) and the time text.
std::string text(const jobs::run::Job& job, const jobs::Verified& verified, const std::string& when);

namespace store {

// KQ_RECEIPTS when set and not empty; else "kestrum/receipts" in the user's local data folder
// (LOCALAPPDATA on Windows; XDG_DATA_HOME, else ~/.local/share elsewhere); else none.
std::optional<std::filesystem::path> dir();
// What dir looked for, for the message when it found nothing.
std::string looked_for();

// Saves the text as name.txt (or name-2.txt ... name-99.txt when taken) in the folder, never
// replacing a file, unless the folder lies on one of the offered sticks. The file's path.
std::expected<std::filesystem::path, std::string> save(const std::filesystem::path& folder, const std::string& name,
                                                       const std::string& text,
                                                       const std::vector<std::filesystem::path>& sticks);

// (file name, text) of the newest receipts, at most `limit`, by name in descending order.
std::vector<std::pair<std::string, std::string>> recent(const std::filesystem::path& folder, std::size_t limit);

}  // namespace store

}  // namespace kestrum_manager::receipt
