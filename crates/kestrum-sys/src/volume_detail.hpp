#pragma once
// What the portable volume code takes from each system's body.
#include <filesystem>

namespace kestrum_sys::volume::detail {

// The PowerShell program the probes start: by its full path under the system folder on
// Windows, so a powershell.exe in the current folder is never the one started; elsewhere
// "powershell" from PATH (a stand-in answers there).
std::filesystem::path powershell_program();

}  // namespace kestrum_sys::volume::detail
