// Curl against a stand-in program on PATH that logs its arguments and answers as told.
#include "kestrum_enrich/net.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace kestrum_enrich;
using namespace std::chrono_literals;

namespace {

// Gives each test a folder whose bin/curl replays the files out, err and code and logs its
// arguments to calls. The folder goes first on PATH, so Curl finds this script before a real curl.
class FakeCurl : public testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes that run side by side out of each other's folders.
        dir_ = fs::path(testing::TempDir()) / ("kq-fake-curl-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "bin");
        auto script = dir_ / "bin" / "curl";
        // Each call appends a line of its own and its arguments, one per line, to calls.
        std::ofstream(script)
            << "#!/bin/sh\n"
               "d=$(dirname \"$0\")/..\n"
               "{ echo call; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; echo ===; } >> \"$d/calls\"\n"
               "cat \"$d/out\"\n"
               "[ -f \"$d/err\" ] && cat \"$d/err\" >&2\n"
               "exit $(cat \"$d/code\" 2>/dev/null || echo 0)\n";
        // Without the execute bit the script could not be started as a program.
        fs::permissions(script, fs::perms::owner_all);
        // getenv may return null, which must not reach a std::string. The old PATH stays behind
        // the new entry because the script itself needs dirname and cat.
        old_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
        ::setenv("PATH", ((dir_ / "bin").string() + ":" + old_path_).c_str(), 1);
        answer("{}\n200");
    }
    void TearDown() override {
        ::setenv("PATH", old_path_.c_str(), 1);
        fs::remove_all(dir_);
    }
    void answer(const std::string& out, int code = 0, const std::string& err = "") {
        // Each stream is a temporary that closes at the end of its statement, so the files are
        // complete before curl runs.
        std::ofstream(dir_ / "out", std::ios::binary) << out;
        std::ofstream(dir_ / "code") << code;
        // An empty err leaves an earlier err file in place; a test that calls this repeatedly has
        // to remove it.
        if (!err.empty()) std::ofstream(dir_ / "err") << err;
    }
    std::vector<std::vector<std::string>> calls() const {
        std::ifstream in(dir_ / "calls");
        std::vector<std::vector<std::string>> out;
        std::string line;
        bool fresh = true;
        while (std::getline(in, line)) {
            if (fresh) {
                // The line that opens an entry is the script's own "call" marker and is dropped;
                // only the lines up to "===" are arguments. If there is no log file, the result is
                // empty.
                out.emplace_back();
                fresh = false;
            } else if (line == "===") {
                fresh = true;
            } else {
                out.back().push_back(line);
            }
        }
        return out;
    }
    fs::path dir_;
    std::string old_path_;
};

}  // namespace

TEST_F(FakeCurl, ArgumentsAreExactlyTheHttpsOnlyCappedTransfer) {
    net::Curl c;
    // The "?" and "&" in the address must arrive inside one argument, which shows that no shell
    // splits it.
    auto r = c.get("https://example.test/ws/2/x?y=1&z", net::answer_cap);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(**r, "{}");
    auto got = calls();
    ASSERT_EQ(got.size(), 1u);
    // The "-w" format's line feed splits it over two logged lines.
    EXPECT_EQ(got[0], (std::vector<std::string>{"-q", "-sSL", "--proto", "=https", "--max-time", "30", "--max-filesize",
                                                "1048576", "-A", "kestrum/0.1 (offline media stick manager)", "-w", "",
                                                "%{http_code}", "--", "https://example.test/ws/2/x?y=1&z"}));
}

TEST_F(FakeCurl, RequestsThroughOneValueStartAtLeastApart) {
    net::Curl c;
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(c.online());
    EXPECT_LT(*c.last - t0, 500ms);  // the first request starts at once
    std::vector<std::chrono::steady_clock::time_point> starts = {*c.last};
    EXPECT_TRUE(c.get("https://a.test/1", net::answer_cap));
    starts.push_back(*c.last);
    EXPECT_TRUE(c.get("https://a.test/2", net::cover_cap));
    starts.push_back(*c.last);
    for (int i = 1; i < 3; ++i) EXPECT_GE(starts[i] - starts[i - 1], 1100ms);
    auto got = calls();
    ASSERT_EQ(got.size(), 3u);
    // Counted from 0, argument 5 follows "--max-time" and argument 7 follows "--max-filesize".
    EXPECT_EQ(got[0][5], "8");  // the online check's shorter limit
    EXPECT_EQ(got[2][7], "16777216");
    net::Curl fresh;
    auto t1 = std::chrono::steady_clock::now();
    EXPECT_TRUE(fresh.get("https://a.test/3", net::answer_cap));
    EXPECT_LT(*fresh.last - t1, 500ms);  // spacing is per value
}

TEST_F(FakeCurl, StatusesAndFailuresBecomeTheirAnswers) {
    // The rows cover a body that ends in its own line feed, a 404 as absence, other statuses as
    // errors, "000" read as status 0, a curl failure that wins over the partial body, and output
    // without a status line.
    struct Case {
        std::string out;
        int code;
        std::string err;
        std::string expect;  // "body:..." / "absent" / error text
    } cases[] = {
        {"cover\n\n200", 0, "", "body:cover\n"},
        {"\n404", 0, "", "absent"},
        {"oops\n500", 0, "", "HTTP 500 from https://a.test/p"},
        {"\n000", 0, "", "HTTP 0 from https://a.test/p"},
        {"half a pic", 18, "curl: (18) transfer closed with 5000 bytes remaining\nmore\n",
         "curl: exit 18: curl: (18) transfer closed with 5000 bytes remaining"},
        {"nothing", 0, "", "curl: no status"},
    };
    for (const auto& c : cases) {
        fs::remove(dir_ / "err");
        answer(c.out, c.code, c.err);
        // A new value for each case avoids the wait of 1.1 s between requests.
        net::Curl curl;
        auto r = curl.get("https://a.test/p", 100);
        // The outer test is for an error, the inner one for a body: an empty optional becomes
        // "absent".
        std::string got = !r ? r.error() : *r ? "body:" + **r : "absent";
        EXPECT_EQ(got, c.expect) << c.out;
    }
}

TEST_F(FakeCurl, AnAnswerOverItsCapIsAnError) {
    answer(std::string(5000, 'x') + "\n200");
    net::Curl c;
    auto r = c.get("https://a.test/big", 1000);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "the answer from https://a.test/big is over 1000 bytes");
}

TEST_F(FakeCurl, MissingCurlFailsAndCountsAsOffline) {
    ::setenv("PATH", "relative/bin:/nonexistent-kq", 1);
    // A curl in a relative PATH entry is never taken.
    fs::create_directories("relative/bin");
    fs::copy_file(dir_ / "bin" / "curl", "relative/bin/curl", fs::copy_options::overwrite_existing);
    net::Curl c;
    auto r = c.get("https://a.test/p", 100);
    // The copy keeps its log beside itself: had it run, it would have written there.
    EXPECT_FALSE(fs::exists("relative/calls"));
    // Removed before the first ASSERT, which would leave the test on failure and the folder
    // behind.
    fs::remove_all("relative");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("curl: ")) << r.error();
    EXPECT_FALSE(c.online());
    EXPECT_TRUE(calls().empty());
}
