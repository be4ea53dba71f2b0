/*
 * Checks the QR encoder by the exact text of its SVG, by the longest text it accepts, and by a
 * round trip through outside programs. The round trip draws each SVG as a PNG and reads that back,
 * so it is skipped where the two command-line tools are missing.
 */
#include "kestrum_launcher/qr.hpp"
#include "kestrum_sys/proc.hpp"

#include <gtest/gtest.h>

#include "kestrum_test/tree.hpp"

#include <filesystem>
#include <fstream>
#include <regex>
#include <unistd.h>

namespace qr = kestrum_launcher::qr;
namespace proc = kestrum_sys::proc;

namespace {

// Renders the SVG and reads it back with a real decoder.
std::optional<std::string> decode(const std::string& svg) {
    kestrum_test::Tree tree;
    const auto& dir = tree.root();
    std::ofstream(dir / "a.svg") << svg;
    // At 1200 pixels even version 40, 177 modules plus a margin of 8, keeps over 6 pixels a
    // module.
    auto png = proc::run("rsvg-convert", {"-w", "1200", "-o", (dir / "a.png").string(), (dir / "a.svg").string()});
    if (!png || png->exit_code != 0) return std::nullopt;
    auto r = proc::run("zbarimg", {"-q", "--raw", (dir / "a.png").string()});
    if (!r || r->exit_code != 0) return std::nullopt;
    std::string out = r->out;
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

bool have_tools() {
    auto a = proc::run("sh", {"-c", "command -v rsvg-convert && command -v zbarimg"});
    return a && a->exit_code == 0;
}

}  // namespace

TEST(Qr, SvgShape) {
    auto code = qr::encode("http://192.168.1.20:8737/");
    ASSERT_TRUE(code);
    EXPECT_EQ(code->version, 2);
    auto svg = qr::svg("http://192.168.1.20:8737/");
    ASSERT_TRUE(svg);
    // Four blank modules on each side: version 2 is 25 wide, so n is 33.
    int n = code->size + 8;
    std::string ns = std::to_string(n);
    EXPECT_TRUE(svg->starts_with("<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " + ns + " " + ns +
                                 "\" shape-rendering=\"crispEdges\"><rect width=\"" + ns + "\" height=\"" + ns +
                                 "\" fill=\"#fff\"/><path d=\"M"));
    EXPECT_TRUE(svg->ends_with("\" fill=\"#000\"/></svg>"));
    std::size_t squares = 0;
    // Each dark module is a square of its own; joining neighbours into runs would break this
    // count.
    for (std::size_t p = svg->find("h1v1h-1z"); p != std::string::npos; p = svg->find("h1v1h-1z", p + 1)) ++squares;
    EXPECT_EQ(squares, static_cast<std::size_t>(std::count(code->modules.begin(), code->modules.end(), 1)));
    // The top-left finder's corner module sits at the quiet zone's edge.
    EXPECT_NE(svg->find("d=\"M4,4h1v1h-1z"), std::string::npos);
}

TEST(Qr, TooLongGivesNothing) {
    // 2331 bytes fill version 40 in byte mode at error correction level M, so one more byte has no
    // version to go to.
    EXPECT_TRUE(qr::encode(std::string(2331, 'a')));
    EXPECT_EQ(qr::encode(std::string(2331, 'a'))->version, 40);
    EXPECT_FALSE(qr::encode(std::string(2332, 'a')));
    EXPECT_FALSE(qr::svg(std::string(5000, 'a')));
}

TEST(Qr, DecodesWithARealReaderAcrossVersions) {
    if (!have_tools()) GTEST_SKIP() << "rsvg-convert or zbarimg missing";
    std::vector<std::string> texts = {"http://10.0.0.2:8737/", "http://192.168.178.123:65535/",
                                      "http://[fd12:3456:789a:1::1234]:8737/"};
    // Longer texts reach the versions with several blocks, alignment grids and version info.
    for (std::size_t n : {100u, 400u, 1000u, 2300u}) texts.push_back("http://h/" + std::string(n, 'x') + "?q=1");
    // The longest text is 9 + 2300 + 4 = 2313 bytes, just under the limit of 2331.
    for (const auto& t : texts) {
        auto svg = qr::svg(t);
        ASSERT_TRUE(svg) << t.size();
        EXPECT_EQ(decode(*svg), t) << "length " << t.size();
    }
}
