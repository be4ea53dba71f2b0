// Truncated, bit-flipped and random files never crash, hang or report errors.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "kestrum_scan/tags.hpp"
#include "kestrum_test/tree.hpp"
#include "tags_test_util.hpp"

namespace {

namespace tags = kestrum_scan::tags;
namespace fs = std::filesystem;

using kestrum_test::slurp;

// Each data file must first read whole. After that about 300 prefixes and as many bit-flipped
// copies go through the readers with their results thrown away, so a damaged copy fails the test
// only by crashing or hanging. The seed fixes the random sequence, but directory order is
// unspecified, so which damage a file gets can differ between machines.
TEST(Hostile, TruncatedAndDamagedRealFiles) {
    std::mt19937 rng(7);
    for (const auto& e : fs::directory_iterator(fs::path(KESTRUM_TEST_DATA) / "tags")) {
        auto ext = e.path().extension();
        // These are left out because the assertion below demands a readable record from each
        // remaining file.
        if (ext == ".sh" || ext == ".jpg" || ext == ".png") continue;
        std::string whole = slurp(e.path());
        auto full = tagtest::from_bytes(whole);
        ASSERT_TRUE(full) << e.path();
        // A 30000-byte file moves in steps of 100. Below 300 bytes the division gives 0, and
        // without the floor of 1 the loop would not advance.
        std::size_t step = std::max<std::size_t>(1, whole.size() / 300);
        for (std::size_t n = 0; n < whole.size(); n += step) {
            (void)tagtest::from_bytes(whole.substr(0, n));
            std::string flipped = whole;
            // Two draws may pick the same bit and undo each other, so at most 8 bits differ. The
            // modulo needs a non-empty string, which holds because an empty file never enters the
            // loop.
            for (int k = 0; k < 8; ++k) flipped[rng() % flipped.size()] ^= static_cast<char>(1u << (rng() % 8));
            tagtest::TempFile f(flipped);
            (void)tags::from(f.src());
            (void)tags::picture(f.path());
        }
    }
}

TEST(Hostile, RandomBytesBehindEveryHead) {
    std::mt19937 rng(11);
    // Heads with zero bytes carry an explicit length, since a plain literal would end at the first
    // zero.
    const std::string heads[] = {"ID3\x02",
                                 "ID3\x03",
                                 "ID3\x04",
                                 "OggS",
                                 "fLaC",
                                 std::string("\0\0\0\x20"
                                             "ftyp",
                                             8),
                                 std::string("RIFF\0\0\0\0WAVE", 12),
                                 ""};
    for (const auto& head : heads) {
        for (int i = 0; i < 200; ++i) {
            std::string body(rng() % 3000, '\0');
            // About a quarter of the bytes are forced to zero, which makes terminators and small
            // size fields more common than in uniform noise.
            for (auto& c : body) c = static_cast<char>(rng() % 4 == 0 ? 0 : rng());
            tagtest::TempFile f(head + body);
            (void)tags::from(f.src());
            (void)tags::picture(f.path());
        }
    }
}

TEST(Hostile, UnsynchronisedTagsCutAtEveryLength) {
    // A picture, then a frame claiming more than the tag holds; FF bytes up to the last one.
    auto unsync = [](std::string_view b) {
        std::string out;
        for (char c : b) {
            out += c;
            if (c == '\xFF') out += '\0';
        }
        return out;
    };
    const std::string pixels = std::string("\xFF\0\xFF\xD8", 4);
    const std::string v3 = tagtest::frame(3, "APIC", std::string("\0image/png\0\x03\0", 13) + pixels) + "TPE1" +
                           tagtest::be32(1u << 20) + std::string(2, '\0') + "\x01\xFF\xFE\xFF";
    // The size of 10 is exact: 6 bytes of encoding, format, type and empty description, then 4 of
    // pixels. The picture frame is therefore complete, and only the TP1 after it overruns.
    const std::string v2 = "PIC" + tagtest::be24(10) + std::string("\0PNG\x03\0", 6) + pixels + "TP1" +
                           tagtest::be24(0xFFFFFF) + "\x01\xFF\xFE\xFF";
    for (int ver : {3, 2}) {
        std::string whole = tagtest::tag(ver, unsync(ver == 3 ? v3 : v2), 0x80);
        // The upper bound is inclusive, so the uncut tag is tried too. Getting no record passes;
        // getting one with a picture does not.
        for (std::size_t n = 0; n <= whole.size(); ++n) {
            auto t = tagtest::from_bytes(whole.substr(0, n));
            EXPECT_FALSE(t && t->picture) << ver << " " << n;
        }
    }
}

}  // namespace
