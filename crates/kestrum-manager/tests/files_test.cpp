/*
 * Checks the helpers that print byte counts, hash and compare files, and decide which files may
 * count as duplicates. The printing and duplicate checks work on plain values, while the hash and
 * comparison tests write small and large files under the fixture's root. Expected hashes are fixed
 * numbers for tiny inputs and an in-memory hash of the same bytes for a large one.
 */
#include "kestrum_manager/kestrum_manager.hpp"

#include <gtest/gtest.h>

#include "sticks.hpp"

namespace km = kestrum_manager;
using sticks::put;

// Units step by 1000, not 1024, and the unit is chosen before rounding: 999999 is still below a
// million, so it prints as 1000.0 kB. TB is the largest unit, so bigger values just grow in front
// of it.
TEST(Human, BytesForPeople) {
    struct Case {
        std::uint64_t n;
        const char* text;
    } cases[] = {
        {0, "0 B"},
        {999, "999 B"},
        {1000, "1.0 kB"},
        {1500000, "1.5 MB"},
        {999999, "1000.0 kB"},
        {1000000, "1.0 MB"},
        {1000000000000ULL, "1.0 TB"},
        {2000000000000000ULL, "2000.0 TB"},
        {4294967296ULL, "4.3 GB"},
        // Ties on the exact value go to even: 1.25 and 1.75 are exact in binary.
        {1250, "1.2 kB"},
        {1750, "1.8 kB"},
        {1050, "1.1 kB"},  // 1.05 is slightly above in binary
        {UINT64_MAX, "18446744.1 TB"},
    };
    for (auto& c : cases) EXPECT_EQ(km::human(c.n), c.text) << c.n;
}

class Files : public sticks::Temp {};

TEST_F(Files, HashIsFnv1a64OfTheWholeFile) {
    put(root / "empty", "");
    put(root / "a", "a");
    put(root / "big", sticks::noise(200000));
    // With no bytes to mix in, the hash is the FNV-1a starting value itself.
    EXPECT_EQ(km::hash(root / "empty").value(), 0xcbf29ce484222325ULL);
    EXPECT_EQ(km::hash(root / "a").value(), 0xaf63dc4c8601ec8cULL);
    // This relies on noise giving the same bytes for the same length on each call.
    auto big = sticks::noise(200000);
    EXPECT_EQ(km::hash(root / "big").value(), km::fnv(km::fnv_basis, big));
    auto missing = km::hash(root / "missing");
    ASSERT_FALSE(missing);
    EXPECT_FALSE(missing.error().empty());
}

TEST_F(Files, SameBytes) {
    auto big = sticks::noise(300000);
    put(root / "x", big);
    put(root / "y", big);
    put(root / "prefix", big.substr(0, 200000));
    auto flipped = big;
    // One bit changes far into the file while the size stays equal, so only a comparison that
    // reads that far can tell the two apart.
    flipped[250000] ^= 1;
    put(root / "flipped", flipped);
    put(root / "e1", "");
    put(root / "e2", "");
    EXPECT_TRUE(km::same_bytes(root / "x", root / "x"));
    EXPECT_TRUE(km::same_bytes(root / "x", root / "y"));
    EXPECT_TRUE(km::same_bytes(root / "e1", root / "e2"));
    EXPECT_FALSE(km::same_bytes(root / "x", root / "prefix"));
    EXPECT_FALSE(km::same_bytes(root / "prefix", root / "x"));
    EXPECT_FALSE(km::same_bytes(root / "x", root / "flipped"));
    EXPECT_FALSE(km::same_bytes(root / "x", root / "missing"));
    // Two equal paths are not enough: a file that cannot be read equals nothing, not even itself.
    EXPECT_FALSE(km::same_bytes(root / "missing", root / "missing"));
}

TEST(DupeWorthy, AlbumCoversAreNotDuplicates) {
    // The name is the same in the next check; the place in an album folder under media/music makes
    // the difference.
    EXPECT_FALSE(km::dupe_worthy("cover.jpg", "media/music/Artist/Album/cover.jpg"));
    EXPECT_TRUE(km::dupe_worthy("cover.jpg", "media/images/cover.jpg"));
    EXPECT_TRUE(km::dupe_worthy("01.mp3", "media/music/A/B/01.mp3"));
    EXPECT_TRUE(km::dupe_worthy("film.mkv", "media/video/film.mkv"));
    EXPECT_TRUE(km::dupe_worthy("book.pdf", "media/docs/book.pdf"));
    EXPECT_FALSE(km::dupe_worthy("notes.xyz", "media/docs/notes.xyz"));
}
