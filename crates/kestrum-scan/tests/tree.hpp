/*
 * Gives a test its own folder below the temporary folder and removes it with everything inside
 * when the object goes out of scope. The helpers take paths relative to that root, create missing
 * parent folders and hand back full paths where a test needs them.
 */
#pragma once
// A throw-away folder tree for tests, unique per test so tests can run in parallel.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "kestrum_sys/env.hpp"

namespace kestrum_test {

class Tree {
public:
    Tree() {
        static std::atomic<unsigned> counter{0};
        // There is no current test when a tree is built outside one, so the name then goes without
        // the test part.
        const auto* info = testing::UnitTest::GetInstance()->current_test_info();
        std::string name = "kestrum-";
        if (info) name += std::string(info->test_suite_name()) + "-" + info->name() + "-";
        // Parameterized tests have slashes in their names, which would turn one folder name into
        // several levels.
        for (char& c : name)
            if (c == '/') c = '_';
        // The random number separates processes running at once, the counter separates trees
        // within one process.
        name += std::to_string(std::random_device{}()) + "-" + std::to_string(counter++);
        root_ = kestrum_sys::env::temp_dir() / name;
        std::filesystem::create_directories(root_);
    }
    // Each entry gets its permissions back before the iterator advances into it, so a locked
    // folder can be opened and emptied. The error code keeps failures from throwing out of the
    // destructor.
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
    // A copy would remove the same folder a second time.
    Tree(const Tree&) = delete;
    Tree& operator=(const Tree&) = delete;

    const std::filesystem::path& root() const { return root_; }

    // Writes a file at a "/"-separated path below the root, making its folders.
    std::filesystem::path file(const std::string& rel, const std::string& bytes = "x") const {
        const auto p = root_ / std::filesystem::path(std::u8string(rel.begin(), rel.end()));
        std::filesystem::create_directories(p.parent_path());
        // The temporary stream closes at the end of this statement, so the bytes are written out
        // before the path is returned.
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    }
    std::filesystem::path dir(const std::string& rel) const {
        const auto p = root_ / std::filesystem::path(std::u8string(rel.begin(), rel.end()));
        std::filesystem::create_directories(p);
        return p;
    }
    void copy(const std::filesystem::path& from, const std::string& rel) const {
        const auto p = root_ / std::filesystem::path(std::u8string(rel.begin(), rel.end()));
        std::filesystem::create_directories(p.parent_path());
        std::filesystem::copy_file(from, p, std::filesystem::copy_options::overwrite_existing);
    }

private:
    std::filesystem::path root_;
};

}  // namespace kestrum_test
