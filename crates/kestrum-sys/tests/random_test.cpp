// The secure random source fills whole buffers and never repeats itself.
#include "kestrum_sys/random.hpp"

#include <gtest/gtest.h>

#include <array>
#include <set>
#include <string>

TEST(Random, FillsWholeBuffersThatDiffer) {
    std::set<std::string> seen;
    for (int i = 0; i < 64; ++i) {
        std::array<unsigned char, 16> b{};
        ASSERT_TRUE(kestrum_sys::random::fill(b));
        seen.emplace(reinterpret_cast<const char*>(b.data()), b.size());
    }
    EXPECT_EQ(seen.size(), 64u);
    // A large buffer is filled to its last byte (a short system read is continued).
    std::string big(1 << 20, '\0');
    ASSERT_TRUE(kestrum_sys::random::fill(std::span(reinterpret_cast<unsigned char*>(big.data()), big.size())));
    EXPECT_NE(big.substr(big.size() - 64), std::string(64, '\0'));
    EXPECT_TRUE(kestrum_sys::random::fill({}));
}
