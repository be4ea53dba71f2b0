#pragma once
// The test-support library every crate's tests use: a throw-away folder tree unique per test
// (so tests can run in parallel), writing and reading whole files, and the crate's fixtures.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>

#include "kestrum_sys/env.hpp"

namespace kestrum_test {

// Writes the bytes as the whole file, making its folders.
inline void put(const std::filesystem::path& p, const std::string& bytes) {
    if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

// The whole file's bytes; empty when it cannot be read.
inline std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The text `unit` n times over: names of a chosen byte length, in any script.
inline std::string repeat(std::string_view unit, std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += unit;
    return s;
}

// A file of the test program's own crate under its tests/data/ folder.
inline std::filesystem::path fixture(const std::string& rel) {
    return std::filesystem::path(KESTRUM_TEST_DATA) / std::filesystem::path(std::u8string(rel.begin(), rel.end()));
}

class Tree {
public:
    Tree() {
        static std::atomic<unsigned> counter{0};
        const auto* info = testing::UnitTest::GetInstance()->current_test_info();
        std::string name = "kestrum-";
        if (info) name += std::string(info->test_suite_name()) + "-" + info->name() + "-";
        for (char& c : name)
            if (c == '/') c = '_';
        name += std::to_string(std::random_device{}()) + "-" + std::to_string(counter++);
        root_ = kestrum_sys::env::temp_dir() / name;
        std::filesystem::create_directories(root_);
    }
    ~Tree() {
        std::error_code ec;
        // Unreadable folders made by a test must not survive it.
        for (auto it = std::filesystem::recursive_directory_iterator(
                 root_, std::filesystem::directory_options::skip_permission_denied, ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(root_, ec);
    }
    Tree(const Tree&) = delete;
    Tree& operator=(const Tree&) = delete;

    const std::filesystem::path& root() const { return root_; }

    // The path of a "/"-separated UTF-8 path below the root.
    std::filesystem::path at(const std::string& rel) const {
        return root_ / std::filesystem::path(std::u8string(rel.begin(), rel.end()));
    }
    // Writes a file at a "/"-separated path below the root, making its folders.
    std::filesystem::path file(const std::string& rel, const std::string& bytes = "x") const {
        const auto p = at(rel);
        put(p, bytes);
        return p;
    }
    // The bytes of a file below the root; empty when it cannot be read.
    std::string read(const std::string& rel) const { return slurp(at(rel)); }
    std::filesystem::path dir(const std::string& rel) const {
        const auto p = at(rel);
        std::filesystem::create_directories(p);
        return p;
    }
    void copy(const std::filesystem::path& from, const std::string& rel) const {
        const auto p = at(rel);
        std::filesystem::create_directories(p.parent_path());
        std::filesystem::copy_file(from, p, std::filesystem::copy_options::overwrite_existing);
    }

private:
    std::filesystem::path root_;
};

}  // namespace kestrum_test
