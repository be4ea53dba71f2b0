/*
 * Pins down how the launcher's cache helpers build an entity tag from a kind letter, path, size
 * and modification time, and how they weigh If-None-Match and If-Range against it.
 */
#include "kestrum_launcher/cache.hpp"

#include <gtest/gtest.h>

#include "kestrum_sys/text.hpp"

namespace cache = kestrum_launcher::cache;

TEST(Etag, FormAndChanges) {
    std::string t = cache::etag('m', "/s/media/a.mp3", 255, 16);
    char want[64];
    // Size and time are written in hex: 255 becomes ff and 16 becomes 10.
    std::snprintf(want, sizeof want, "\"m%llx-ff-10\"",
                  static_cast<unsigned long long>(kestrum_sys::text::fnv1a("/s/media/a.mp3")));
    EXPECT_EQ(t, want);
    EXPECT_EQ(cache::etag('c', "/x", 0, -5).substr(0, 2), "\"c");
    // A negative time counts as 0, so -5 ends the tag in -0.
    EXPECT_TRUE(cache::etag('c', "/x", 0, -5).ends_with("-0-0\""));
    EXPECT_NE(cache::etag('m', "/x", 1, 1), cache::etag('m', "/x", 1, 2));
    EXPECT_NE(cache::etag('m', "/x", 1, 1), cache::etag('m', "/x", 2, 1));
}

TEST(Etag, IfNoneMatch) {
    const std::string tag = "\"m1-2-3\"";
    EXPECT_FALSE(cache::fresh(std::nullopt, tag));
    EXPECT_TRUE(cache::fresh(tag, tag));
    EXPECT_TRUE(cache::fresh("*", tag));
    EXPECT_TRUE(cache::fresh("W/" + tag, tag));
    EXPECT_TRUE(cache::fresh("\"other\", W/W/" + tag + " ", tag));
    EXPECT_FALSE(cache::fresh("\"m1-2-4\"", tag));
    EXPECT_FALSE(cache::fresh("", tag));
}

TEST(Etag, IfRangeSendsAChangedFileWhole) {
    const std::string tag = "\"m1-2-3\"";
    EXPECT_EQ(cache::range("bytes=0-1", std::nullopt, tag), "bytes=0-1");
    EXPECT_EQ(cache::range("bytes=0-1", " " + tag + " ", tag), "bytes=0-1");
    EXPECT_EQ(cache::range("bytes=0-1", "\"old\"", tag), std::nullopt);
    // A weak tag does not count for If-Range, though it does for If-None-Match.
    EXPECT_EQ(cache::range("bytes=0-1", "W/" + tag, tag), std::nullopt);
    EXPECT_EQ(cache::range(std::nullopt, tag, tag), std::nullopt);
}
