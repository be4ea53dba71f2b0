#pragma once
// Child programs. A program is always started with a list of arguments, never through a
// shell, so no argument text can change what runs.
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrum_sys::proc {

struct Options {
    // Variables set (or replaced) in the child's environment; the rest is inherited.
    std::vector<std::pair<std::string, std::string>> env;
    // At most this many bytes of standard output are kept; the rest is read and dropped.
    std::size_t out_cap = 1 << 20;
    // The child is killed when it runs longer than this.
    std::chrono::milliseconds timeout{30000};
    // Standard error goes to the parent's standard error when set, else it is dropped.
    bool keep_stderr = false;
    // When above 0, standard error is captured instead (at most this many bytes) into
    // Result::err, whatever keep_stderr says.
    std::size_t err_cap = 0;
    // The child is killed as soon as its standard output goes past out_cap, for a child
    // whose whole answer is useless once cut.
    bool stop_past_cap = false;
};

struct Result {
    int exit_code = -1;      // -1 when the child was killed or ended by a signal
    bool timed_out = false;  // killed at the time limit
    bool truncated = false;  // standard output went past out_cap
    std::string out;         // standard output, at most out_cap bytes
    std::string err;         // standard error, at most err_cap bytes (when captured)
};

// Runs the program with the arguments (not including the program itself as argv[0]),
// standard input empty, and waits for it within the time limit. A program given without a
// folder is looked up in PATH on POSIX; on Windows pass a full path (see system_program).
// The error is the reason the child could not be started.
std::expected<Result, std::string> run(const std::filesystem::path& program, const std::vector<std::string>& args,
                                       const Options& opts = {});

// Starts the program and does not wait for it; its output goes nowhere.
std::expected<void, std::string> start(const std::filesystem::path& program, const std::vector<std::string>& args);

// A program of the operating system by its full path: under the system folder on Windows
// (GetSystemDirectoryW, e.g. "cmd.exe" or "WindowsPowerShell/v1.0/powershell.exe"), never
// found through the current folder; elsewhere the name itself, looked up in PATH.
std::filesystem::path system_program(std::string_view relative);

// The program of that name (".exe" added on Windows) in the first absolute folder of PATH
// that holds it; on Windows the system folder is tried first. Relative entries and the
// current folder are never searched, so a file planted there cannot take the program's place.
std::optional<std::filesystem::path> find_program(std::string_view name);

// Asks the system to open the default browser on the address (xdg-open on Linux,
// cmd /C start "" URL on Windows). False when no child could be started, or when the
// address holds characters that the Windows command interpreter would treat specially.
bool open_browser(const std::string& url);

// This process's arguments after the program name, as UTF-8 (on Windows from the wide
// command line, never through the narrow code page).
std::vector<std::string> args(int argc, char** argv);

// Lets the console show UTF-8 output as such (the Windows console's code page); a no-op
// elsewhere.
void utf8_console();

// Writes UTF-8 text to a stream. On a Windows console (standard output or error) it goes out
// as wide characters, so it reads right whatever the console's code page; files and pipes,
// and every stream elsewhere, get the UTF-8 bytes themselves.
void write_text(std::FILE* stream, std::string_view text);
// Writes the text as write_text does and flushes the stream at once, so a pipe (`| tee log`)
// sees each line as it happens.
inline void print(std::FILE* stream, std::string_view text) {
    write_text(stream, text);
    std::fflush(stream);
}

}  // namespace kestrum_sys::proc
