#pragma once
// Test sticks and sources: plain folders in a fresh temporary folder, removed afterwards.
#include <filesystem>
#include <fstream>
#include <chrono>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kestrum_sys/proc.hpp"

#include "kestrum_test/tree.hpp"

namespace sticks {

namespace stdfs = std::filesystem;

using kestrum_test::put;
using kestrum_test::slurp;

// Pseudo-random bytes, the same for the same seed.
inline std::string noise(std::size_t n, unsigned seed = 1) {
    std::mt19937 g(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(g());
    return s;
}

inline bool cmp(const stdfs::path& a, const stdfs::path& b) {
    std::string cmd = "cmp -s '" + a.string() + "' '" + b.string() + "'";
    return std::system(cmd.c_str()) == 0;
}

// What the real manager did: its exit code and its two outputs.
struct Ran {
    int code = -1;
    std::string out, err;
};

// Runs the real manager with the arguments, in the folder `cwd`; the arguments reach it as
// they are (the shell only changes folder and hands them on).
inline Ran manager(const std::vector<std::string>& args, const stdfs::path& cwd = ".") {
    std::vector<std::string> all = {"-c", "cd \"$0\" && exec \"$@\"", cwd.string(),
                                    KESTRUM_BINARY_DIR "/crates/kestrum-manager/kestrum-manager"};
    all.insert(all.end(), args.begin(), args.end());
    kestrum_sys::proc::Options o;
    o.out_cap = 64 << 20;
    o.err_cap = 1 << 20;
    o.timeout = std::chrono::seconds(120);
    auto r = kestrum_sys::proc::run("sh", all, o);
    if (!r) return {};
    return {r->exit_code, std::move(r->out), std::move(r->err)};
}

class Temp : public ::testing::Test {
protected:
    kestrum_test::Tree tree;
    stdfs::path root = tree.root();
};

}  // namespace sticks
