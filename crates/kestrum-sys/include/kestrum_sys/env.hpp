#pragma once
// Environment variables and the user's folders.
#include <filesystem>
#include <optional>
#include <string>

namespace kestrum_sys::env {

// The variable's value as UTF-8, or nothing when it is not set.
std::optional<std::string> get(const std::string& name);
// The temporary folder (TMPDIR or /tmp; GetTempPathW on Windows).
std::filesystem::path temp_dir();
// HOME, else USERPROFILE; nothing when neither is set.
std::optional<std::filesystem::path> home_dir();
// LOCALAPPDATA on Windows, XDG_DATA_HOME or ~/.local/share elsewhere.
std::optional<std::filesystem::path> local_data_dir();
// The variables local_data_dir looks at, for a message when it finds none.
const char* local_data_vars();

}  // namespace kestrum_sys::env
