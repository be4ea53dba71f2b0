#pragma once
// The manager's command line: the arguments read into one command, and the program's entry
// that carries it out.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kestrum_manager::cli {

struct Help {};
struct Version {};
struct Detect {};
struct Ui {};
struct New {
    std::filesystem::path dir;
};
struct Doctor {
    std::filesystem::path dir;
};
struct Pack {
    std::filesystem::path source;
};
struct Import {
    std::filesystem::path from;
    std::filesystem::path source;
};
struct Enrich {
    std::filesystem::path stick;
};
// "plan" and "apply": the source, then the sticks in the order given.
struct Plan {
    std::filesystem::path source;
    std::vector<std::filesystem::path> sticks;
    bool apply = false;
};

using Cmd = std::variant<Help, Version, Detect, Ui, New, Doctor, Pack, Import, Enrich, Plan>;

struct Args {
    Cmd cmd = Ui{};
    std::vector<std::string> labels;  // every --target-label, in order
    std::filesystem::path bin;        // empty: not given
    std::string preset = "general";
    std::uint16_t port = 0;  // 0: the system picks
    bool deep = false;
    bool yes = false;
    bool open = true;
};

// The arguments after the program's name (UTF-8), or the one-line error.
std::expected<Args, std::string> parse(const std::vector<std::string>& args);
// The positional words, in order, as one command.
std::expected<Cmd, std::string> command(const std::vector<std::string>& words);
// "--port" values: 0 to 65535, one leading "+" allowed; anything else is 0.
std::uint16_t port_value(std::string_view v);

// The usage text, without a final line feed.
extern const char* const usage;

// Carries the parsed command out; the exit code.
int run(const Args& a);

}  // namespace kestrum_manager::cli

namespace kestrum_manager {

// Writes the message, a line feed, the usage text and a line feed to standard error and ends
// the program with exit code 2.
[[noreturn]] void fail(const std::string& message);

// The program: the arguments (UTF-8, after the program's name) in, the exit code out.
int main(const std::vector<std::string>& args);

}  // namespace kestrum_manager
