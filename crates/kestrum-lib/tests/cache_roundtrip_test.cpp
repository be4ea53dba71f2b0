// A scan that takes its tags from the scan cache gives the very library JSON of a scan that
// read every file, and opens none of the files the cache covers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "kestrum_lib/model.hpp"
#include "kestrum_scan/index.hpp"
#include "kestrum_scan/scan.hpp"
#include "kestrum_scan/tags.hpp"

namespace {

namespace stdfs = std::filesystem;
namespace model = kestrum_lib::model;
namespace index = kestrum_scan::index;

class CacheRoundTrip : public testing::Test {
protected:
    void SetUp() override {
        root_ = stdfs::path(testing::TempDir()) / ("kq-cache-roundtrip-" + std::to_string(::getpid()));
        stdfs::remove_all(root_);
        // The library's own stick, plus one file of every tag format with embedded covers,
        // lyrics and gains, so that each cached column takes part in the JSON.
        stdfs::copy(stdfs::path(KESTRUM_TEST_DATA) / "stick", root_, stdfs::copy_options::recursive);
        const auto tags = stdfs::path(KESTRUM_SOURCE_DIR) / "crates/kestrum-scan/tests/data/tags";
        const char* files[] = {"ffmpeg-v23.mp3", "eyed3.mp3",  "v1.mp3",   "tagged.flac", "vorbis.ogg", "opus.opus",
                               "oggflac.oga",    "atomic.m4a", "late.m4a", "id3.wav",     "info.wav",   "ape.wv"};
        for (const char* f : files) {
            auto to = root_ / "media/music/Formats" / stdfs::path(f).stem() / f;
            stdfs::create_directories(to.parent_path());
            stdfs::copy_file(tags / f, to);
        }
        stdfs::create_directories(root_ / "media/video/Formats");
        stdfs::copy_file(tags / "atomic.m4a", root_ / "media/video/Formats/clip.m4a");
    }
    void TearDown() override { stdfs::remove_all(root_); }

    static std::uint64_t playable(const kestrum_scan::Scan& s) {
        std::uint64_t n = 0;
        for (const auto& e : s.entries)
            n += e.section == kestrum_scan::entry::Kind::Music || e.section == kestrum_scan::entry::Kind::Video;
        return n;
    }

    stdfs::path root_;
};

TEST_F(CacheRoundTrip, CachedScanGivesTheSameJsonWithoutReadingAFile) {
    auto first = kestrum_scan::scan(root_);
    const auto n = playable(first);
    ASSERT_GE(n, 15u);
    EXPECT_EQ(first.cache, (index::CacheUse{0, n}));
    const auto json = model::Library::from_scan(first).to_json();

    auto rows = index::write(root_);
    ASSERT_TRUE(rows) << rows.error();
    EXPECT_EQ(*rows, n);

    const auto reads = kestrum_scan::tags::reads_done();
    auto second = kestrum_scan::scan(root_);
    EXPECT_EQ(kestrum_scan::tags::reads_done(), reads);
    EXPECT_EQ(second.cache, (index::CacheUse{n, 0}));
    EXPECT_EQ(second.entries, first.entries);
    EXPECT_EQ(model::Library::from_scan(second).to_json(), json);

    // A file whose size changed is read again, and only that file.
    { std::ofstream(root_ / "media/music/Formats/tagged/tagged.flac", std::ios::app) << 'x'; }
    auto third = kestrum_scan::scan(root_);
    EXPECT_GT(kestrum_scan::tags::reads_done(), reads);
    EXPECT_EQ(third.cache, (index::CacheUse{n - 1, 1}));
    EXPECT_EQ(model::Library::from_scan(third).to_json(), json);
}

}  // namespace
