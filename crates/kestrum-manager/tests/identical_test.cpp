// Identical files among files of one size, each read at most once.
#include "kestrum_manager/identical.hpp"

#include <gtest/gtest.h>

#include "sticks.hpp"

namespace identical = kestrum_manager::identical;
using sticks::put;

namespace {

class Identical : public sticks::Temp {};

TEST_F(Identical, FirstEqualFileByBytesAcrossPieces) {
    // Over 2 MiB so that the bytes are compared in several pieces; the differences lie in the
    // first byte, in the middle of a later piece and in the last byte.
    const std::size_t n = (2 << 20) + 123;
    auto base = sticks::noise(n, 3);
    auto middle = base, last = base, first = base;
    middle[(1 << 20) + 4000] ^= 1;
    last[n - 1] ^= 1;
    first[0] ^= 1;
    std::vector<std::pair<std::string, std::string>> files = {{"a", base},   {"b", middle}, {"c", base}, {"d", last},
                                                              {"e", middle}, {"f", first},  {"g", base}};
    std::vector<std::filesystem::path> paths;
    for (auto& [name, bytes] : files) {
        put(root / name, bytes);
        paths.push_back(root / name);
    }
    paths.push_back(root / "missing");  // unreadable: equals none
    EXPECT_EQ(identical::firsts(paths, n), (std::vector<std::size_t>{0, 1, 0, 3, 1, 5, 0, 7}));
    std::vector<bool> opened(paths.size());
    identical::firsts(paths, n, opened);
    EXPECT_EQ(opened, (std::vector<bool>{true, true, true, true, true, true, true, false}));
}

TEST_F(Identical, ManySmallFilesAndAChangedSize) {
    std::vector<std::filesystem::path> paths;
    std::vector<std::size_t> want;
    for (int i = 0; i < 3000; ++i) {
        put(root / std::to_string(i), sticks::noise(5000, static_cast<unsigned>(i % 1000)));
        paths.push_back(root / std::to_string(i));
        want.push_back(static_cast<std::size_t>(i % 1000));
    }
    put(root / "grown", sticks::noise(5000, 1) + "x");  // listed at 5000 bytes, now longer
    paths.push_back(root / "grown");
    want.push_back(3000);
    EXPECT_EQ(identical::firsts(paths, 5000), want);
}

}  // namespace
