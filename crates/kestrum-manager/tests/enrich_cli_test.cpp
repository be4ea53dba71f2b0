// The enrich command end to end: the real manager and the real curl against a local HTTPS
// stand-in for the music web service and the cover archive.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "kestrum_sys/proc.hpp"
#include "kestrum_sys/text.hpp"
#include "fake_services.hpp"
#include "sticks.hpp"

namespace stdfs = std::filesystem;
namespace proc = kestrum_sys::proc;
using namespace std::chrono_literals;
using sticks::put;
using sticks::slurp;

namespace {

// The test drives the built program by its path in the build tree, so that program has to be built
// first.
const stdfs::path manager = stdfs::path(KESTRUM_BINARY_DIR) / "crates/kestrum-manager/kestrum-manager";

// Each test gets its own stick and its own running service, both below the temporary root. The
// stick has consent switched on and the label that enrich() passes, so a test has to change the
// file itself to see a refusal.
class Enrich : public sticks::Temp {
protected:
    void SetUp() override {
        sticks::Temp::SetUp();
        // Needs root, so the base SetUp must have run. The service keeps its files beside the
        // stick, not on it.
        svc_ = std::make_unique<fake_services::Services>(root / "svc");
        port_ = svc_->port();
        // An empty port means the service did not come up. A fatal failure in SetUp makes
        // GoogleTest skip the test body.
        ASSERT_FALSE(port_.empty());
        stick_ = root / "stick";
        put(stick_ / "kestrum.toml", "label = \"Kq\"\nenrichment = true\n");
    }
    void TearDown() override {
        // The service ends before the base class tears down the temporary folder it works in.
        svc_.reset();
        sticks::Temp::TearDown();
    }
    // The content need not be audio: a file with this name is enough to make the folder an album
    // without art.
    void album(const std::string& name) { put(stick_ / "media/music/Band" / name / "01.mp3", "not really audio"); }
    // The manager's exit code, standard output and standard error.
    std::tuple<int, std::string, std::string> enrich(std::vector<std::string> extra = {}) {
        proc::Options o;
        o.err_cap = 1 << 16;
        o.timeout = 120s;
        // These variables point the program at the local service; without them it would ask the
        // public one.
        o.env = svc_->env();
        std::vector<std::string> args = {"enrich", stick_.string(), "--target-label", "Kq", "--yes"};
        args.insert(args.end(), extra.begin(), extra.end());
        auto r = proc::run(manager, args, o);
        EXPECT_TRUE(r);
        // A run that could not be started gives -1, so the caller's check of the exit code fails
        // as well.
        return r ? std::tuple{r->exit_code, r->out, r->err} : std::tuple{-1, std::string(), std::string()};
    }
    std::string cover(const std::string& name) const {
        // The cover cache mirrors the tree below media/, so media/music/Band/Hit has its cover
        // under cache/covers/music/Band/Hit.
        return slurp(stick_ / "cache/covers/music/Band" / name / "front.jpg");
    }
    bool has_cover(const std::string& name) const {
        return stdfs::exists(stick_ / "cache/covers/music/Band" / name / "front.jpg");
    }

    std::unique_ptr<fake_services::Services> svc_;
    stdfs::path stick_;
    std::string port_;
};

}  // namespace

TEST_F(Enrich, FindsMissesAndRetriesWhatFailed) {
    album("Hit");
    album("Miss");
    album("Boom");
    auto [code, out, err] = enrich();
    EXPECT_EQ(code, 0) << err;
    // Folders are looked up in name order, not in the order they were created. One failed lookup
    // leaves the exit code at 0.
    EXPECT_EQ(out,
              "3 album folders without art\nlook up Band / Boom\nlook up Band / Hit\nlook up Band / Miss\n"
              "1 covers cached, 1 not found, 1 failed\n");
    EXPECT_EQ(err, "failed media/music/Band/Boom: HTTP 500 from https://127.0.0.1:" + port_ +
                       "/ws/2/release-group/?query=releasegroup%3A%22Boom%22%20AND%20artist%3A%22Band%22"
                       "&fmt=json&limit=1\n");
    EXPECT_EQ(cover("Hit"), svc_->cover());
    // Each row holds folder, outcome and release id, separated by tabs; a miss has an empty third
    // field. Boom is left out because it failed, and that is what makes the second run try it
    // again.
    EXPECT_EQ(slurp(stick_ / "cache/enrich.tsv"),
              "media/music/Band/Hit\thit\t00000001-0000-4000-8000-000000000001\nmedia/music/Band/Miss\tmiss\t\n");
    // Every request carried our user agent.
    auto log = svc_->requests();
    EXPECT_EQ(log.find("\tcurl/"), std::string::npos) << log;
    EXPECT_NE(log.find("\tkestrum/0.1 (offline media stick manager)\n"), std::string::npos) << log;

    // Only the failed one is looked up again.
    auto [code2, out2, err2] = enrich();
    EXPECT_EQ(code2, 0);
    // Hit now has a cached cover and Miss a recorded answer, so neither counts as missing art any
    // more.
    EXPECT_EQ(out2, "1 album folders without art\nlook up Band / Boom\n0 covers cached, 0 not found, 1 failed\n");
}

TEST_F(Enrich, BadAnswersGiveAHitAMissOrAnErrorAndKeepNoHalfCover) {
    // Each folder name selects one behaviour of the service. Spaced is the hit, Low the miss, and
    // the other six fail.
    for (auto name : {"Cut", "Big", "Endless", "Gone", "Spaced", "Png", "Low", "Redirected"}) album(name);
    auto [code, out, err] = enrich();
    EXPECT_EQ(code, 0);
    EXPECT_NE(out.find("1 covers cached, 1 not found, 6 failed\n"), std::string::npos) << out << err;
    // Exit code 18 is curl's sign for a transfer that ended before the announced length.
    EXPECT_NE(err.find("failed media/music/Band/Cut: curl: exit 18: "), std::string::npos) << err;
    // Refused by curl when the length is known, by our own cap when it is not.
    EXPECT_NE(err.find("failed media/music/Band/Big: curl: exit 63: "), std::string::npos) << err;
    EXPECT_NE(err.find("failed media/music/Band/Endless: the answer from https://127.0.0.1:"), std::string::npos)
        << err;
    EXPECT_NE(err.find("failed media/music/Band/Gone: HTTP 404 from "), std::string::npos) << err;
    EXPECT_NE(err.find("failed media/music/Band/Png: cover is not a JPEG\n"), std::string::npos) << err;
    // Exit code 1 means a protocol curl does not accept, so the redirect is refused, not followed.
    EXPECT_NE(err.find("failed media/music/Band/Redirected: curl: exit 1: "), std::string::npos) << err;
    EXPECT_EQ(cover("Spaced"), svc_->cover());
    for (auto name : {"Cut", "Big", "Endless", "Gone", "Png", "Low", "Redirected"})
        EXPECT_FALSE(has_cover(name)) << name;
    // The partial download of the broken transfer is removed too, so no remnant can be taken for a
    // cover.
    EXPECT_FALSE(stdfs::exists(stick_ / "cache/covers/music/Band/Cut/front.jpg.part"));
    // Only final answers are recorded; the six failures leave no row.
    EXPECT_EQ(slurp(stick_ / "cache/enrich.tsv"),
              "media/music/Band/Low\tmiss\t\nmedia/music/Band/Spaced\thit\t00000003-0000-4000-8000-000000000003\n");
}

// Folder names come from outside: they never steer the terminal, and folders the record file
// cannot hold are counted, not dropped in silence.
TEST_F(Enrich, OutsideTextsShowTheirControlsAndUnrecordableFoldersAreCounted) {
    // A tab would add a column to the record file and a line break would split the row.
    album("Tab\tName");
    album("Line\nBreak");
    // C2 9B is U+009B, a single control character that can open a terminal sequence as ESC [ does.
    // The literal is split because the 1 after it would otherwise be read as part of the hex
    // escape.
    put(stick_ /
            "media/music/Band\x1b[2J/Bell\x07\xc2\x9b"
            "1m/01.mp3",
        "not really audio");
    auto [code, out, err] = enrich();
    EXPECT_EQ(code, 0) << err;
    EXPECT_EQ(out,
              "1 album folders without art\n"
              "2 album folders left out: a tab or line break in a folder name cannot be recorded in "
              "cache/enrich.tsv\n"
              "look up Band\\x1b[2J / Bell\\x07\\u009b1m\n"
              "0 covers cached, 1 not found, 0 failed\n");
    // The record keeps the raw bytes of the folder name; only the printed text is escaped.
    EXPECT_EQ(slurp(stick_ / "cache/enrich.tsv"),
              "media/music/Band\x1b[2J/Bell\x07\xc2\x9b"
              "1m\tmiss\t\n");
}

// A service address that is set but unusable never falls back to the public service.
TEST_F(Enrich, UnusableServiceAddressesStopTheCommandBeforeAnyRequest) {
    album("Hit");
    const struct {
        std::string var, value, why;
    } cases[] = {
        {"KQ_MB_BASE", "http://127.0.0.1:1", "it does not begin with https://"},
        {"KQ_MB_BASE", "", "it does not begin with https://"},
        {"KQ_CAA_BASE", "https://", "it names no host after https://"},
        {"KQ_CAA_BASE", "https://127.0.0.1:" + port_ + "/caa?x", "it holds a blank, a control character, ? or #"},
        {"KQ_MB_BASE", "https://host\n.example", "it holds a blank, a control character, ? or #"},
    };
    for (const auto& c : cases) {
        proc::Options o;
        o.err_cap = 1 << 16;
        o.env = svc_->env();
        // The loop overwrites a variable that is already in the service's environment, so the
        // other address stays valid and only the one under test can cause the refusal.
        for (auto& [k, v] : o.env)
            if (k == c.var) v = c.value;
        auto r = proc::run(manager, {"enrich", stick_.string(), "--target-label", "Kq", "--yes"}, o);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->exit_code, 2) << c.value;
        EXPECT_EQ(r->out, "");
        EXPECT_TRUE(r->err.starts_with(c.var + "=" + kestrum_sys::text::visible(c.value) + " is unusable: " + c.why +
                                       "; unset it to use the public service\n"))
            << r->err;
    }
    // Checked once after all cases, so a request made in any one of them would show.
    EXPECT_FALSE(svc_->asked());
    EXPECT_FALSE(stdfs::exists(stick_ / "cache"));
}

TEST_F(Enrich, NothingIsLookedUpWithoutConsentOrWithNothingMissing) {
    album("Hit");
    put(stick_ / "kestrum.toml", "label = \"Kq\"\nenrichment = false\n");
    auto [code, out, err] = enrich();
    EXPECT_EQ(code, 2);
    // The count is still printed without consent, but no lookup line follows it.
    EXPECT_EQ(out, "1 album folders without art\n");
    EXPECT_TRUE(err.starts_with("enrichment is off: the stick's kestrum.toml needs `enrichment = true`\n")) << err;
    EXPECT_FALSE(svc_->asked());

    // A cover.jpg in the album folder is enough to settle it. Consent is still off, yet the exit
    // code is 0, because with nothing missing there is nothing to ask for.
    put(stick_ / "media/music/Band/Hit/cover.jpg", "\xFF\xD8");
    auto [code2, out2, err2] = enrich();
    EXPECT_EQ(code2, 0);
    EXPECT_EQ(out2, "0 album folders without art\n");
    EXPECT_FALSE(svc_->asked());

    // A wrong label is refused before anything is listed.
    proc::Options o;
    auto r = proc::run(manager, {"enrich", stick_.string(), "--target-label", "Other", "--yes"}, o);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->exit_code, 2);
    // Empty output shows that the label is compared before the folders are counted, since even a
    // count of 0 would be printed.
    EXPECT_EQ(r->out, "");
}
