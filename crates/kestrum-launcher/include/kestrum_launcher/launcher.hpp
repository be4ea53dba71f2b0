#pragma once
// The launcher's life: command line, stick root, hand-over to a running instance, binding,
// banner, scanner thread, sharing, browser, then serving until the process ends.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kestrum_launcher {

struct Options {
    std::optional<std::filesystem::path> root;
    std::uint16_t port = 8737;
    bool lan = false;
    bool open = true;
};

// Where parsing stopped the program: the text, where it goes and the exit code.
struct Stop {
    std::string text;
    bool to_stdout = false;
    int code = 2;
};

std::string usage();
std::expected<Options, Stop> parse_args(const std::vector<std::string>& args);

// The stick root when no --root is given, from the program's path (none: the current folder).
std::filesystem::path default_root(const std::optional<std::filesystem::path>& exe);

// Asks the system to open the default browser; prints the address when it cannot.
void open_browser(const std::string& url);

int main(int argc, char** argv);

}  // namespace kestrum_launcher
