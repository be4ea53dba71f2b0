// Malformed, slow and crowded requests over raw sockets.
#include "harness.hpp"

#include <memory>

using namespace harness;
namespace net = kestrum_sys::net;

namespace {

class Raw : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        stick = new Stick();
        stick->put("media/music/a.mp3", "song");
        stick->put("kestrum.toml", "secret = 1\n");
        launcher = new Launcher(stick->root);
    }
    static void TearDownTestSuite() {
        delete launcher;
        delete stick;
    }
    static inline Stick* stick = nullptr;
    static inline Launcher* launcher = nullptr;
};

// A launcher of its own for each test, whose request limit is far past the test, so that no
// connection of a crowd is cut off meanwhile.
class RawCrowd : public ::testing::Test {
protected:
    void SetUp() override {
        stick.put("media/music/a.mp3", "song");
        ::setenv("KQ_READ_LIMIT_MS", "600000", 1);
        launcher = std::make_unique<Launcher>(stick.root);
        ::unsetenv("KQ_READ_LIMIT_MS");
    }
    Stick stick;
    std::unique_ptr<Launcher> launcher;
};

}  // namespace

TEST_F(Raw, MalformedRequestsAnswer400) {
    const std::string cases[] = {
        "GARBAGE\r\n\r\n",
        "GET /api/state\r\nHost: 127.0.0.1\r\n\r\n",
        "GET /api/state FTP/1.0\r\nHost: 127.0.0.1\r\n\r\n",
        "GET /api/state HTTP/2.0\r\nHost: 127.0.0.1\r\n\r\n",
        "GET /api/state HTTP/9\r\nHost: 127.0.0.1\r\n\r\n",
        "GET /api/state HTTP/1.1\r\nHost: 127.0.0.1\r\nHost: 127.0.0.1\r\n\r\n",
        "GET /api/state HTTP/1.1\r\nHost: 127.0.0.1\r\nhost: evil.example\r\n\r\n",
        "GET /api/state HTTP/1.1\r\nHost: 127.0.0.1\r\nX: \xFF\xFE\r\n\r\n",
        "GET /api/state HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 5\r\n\r\nhello",
        "GET /api/state HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: -1\r\n\r\n",
        "GET /api/state HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Pad: " + std::string(20000, 'a') + "\r\n\r\n",
        // Padding that would cut the head right after a valid Host line.
        "GET /api/state HTTP/1.1\r\nX-Pad: " + std::string(16384 - 41, 'a') + "\r\nHost: 127.0.0.1\r\nHost: evil",
    };
    for (const auto& c : cases) {
        auto a = parse(raw(launcher->port, c));
        EXPECT_EQ(a.status, 400) << c.substr(0, 60);
        EXPECT_EQ(a.body, "bad request");
    }
    EXPECT_EQ(curl(launcher->url() + "api/state").status, 200);
}

// The settings file lies one level above media and contains the word "secret", so a path that
// escaped would show it in the body. The %00 case names a.mp3 followed by a NUL, which must not be
// cut down to the existing file.
TEST_F(Raw, BackslashesAndEncodedTraversalStayInside) {
    for (const char* p :
         {"/media\\..\\kestrum.toml", "/media/music\\..\\..\\kestrum.toml", "/media/%5c..%5ckestrum.toml",
          "/media/music/%2e%2e/%2e%2e/kestrum.toml", "/media/music/a.mp3%00.txt"}) {
        auto a = parse(raw(launcher->port, get_req(p)));
        EXPECT_EQ(a.status, 404) << p;
        EXPECT_EQ(a.body.find("secret"), std::string::npos);
    }
    EXPECT_EQ(parse(raw(launcher->port, get_req("/media/music/a.mp3"))).body, "song");
}

TEST_F(Raw, ATricklingClientIsCutOffByTheRequestDeadline) {
    auto s = net::connect("127.0.0.1", launcher->port, 2s);
    ASSERT_TRUE(s);
    // A short read timeout lets the loop go on sending: 100 ms here and the 200 ms sleep below
    // make the 300 ms step.
    s->set_read_timeout(100ms);
    auto t0 = std::chrono::steady_clock::now();
    std::string head = "GET /api/state HTTP/1.1\r\nX-Slow: ";
    ASSERT_TRUE(s->write_all(head));
    std::string got;
    // One byte every 300 ms never trips a per-read limit; only the overall deadline ends it.
    while (std::chrono::steady_clock::now() - t0 < 20s) {
        if (!s->write_all("a")) break;
        char buf[512];
        auto n = s->read_some(std::span<char>(buf, sizeof buf));
        // A result holding 0 means the server closed the connection; an empty result is mostly the
        // timeout, and the loop goes on.
        if (n && *n == 0) break;
        if (n) got.append(buf, *n);
        if (got.find("\r\n\r\n") != std::string::npos && got.find("bad request") != std::string::npos) break;
        std::this_thread::sleep_for(200ms);
    }
    auto took = std::chrono::steady_clock::now() - t0;
    // The loop gives up only after 20 s, so a server without a deadline fails this upper bound,
    // while one that cuts off too early fails the lower one.
    EXPECT_LT(took, 14s);
    EXPECT_GE(took, 9s);
    EXPECT_EQ(parse(got).status, 400) << got;
}

// Connections that never finish their heads wait in the loop, not in a worker: with 64
// silent and 200 trickling ones open, a normal request is answered while every one of them is
// still open, and any of them that then finishes its request is answered too.
TEST_F(RawCrowd, SilentAndTricklingConnectionsHoldNoWorker) {
    Launcher& launcher = *this->launcher;
    Crowd crowd(launcher.port, 64, 200);
    ASSERT_EQ(crowd.socks.size(), 264u);
    EXPECT_EQ(parse(raw(launcher.port, get_req("/media/music/a.mp3"), 30s)).body, "song");
    EXPECT_EQ(crowd.cut_off(), 0);
    auto& late = crowd.socks.front();
    ASSERT_TRUE(late.write_all(get_req("/media/music/a.mp3")));
    late.set_read_timeout(30s);
    std::string got;
    char buf[4096];
    while (auto n = late.read_some(std::span<char>(buf, sizeof buf))) {
        if (*n == 0) break;
        got.append(buf, *n);
    }
    EXPECT_EQ(parse(got).body, "song") << got;
}

// The connections waiting for their heads are bounded: past 512, the ones that have waited
// longest are closed, and a normal request still gets in.
TEST_F(RawCrowd, PastTheWaitingBoundTheOldestArePushedOut) {
    Launcher& launcher = *this->launcher;
    Crowd crowd(launcher.port, 600, 0);
    ASSERT_EQ(crowd.socks.size(), 600u);
    EXPECT_EQ(parse(raw(launcher.port, get_req("/media/music/a.mp3"), 30s)).body, "song");
    // 88 are closed, the first ones to come give or take the few taken at the same moment;
    // the closing goes on beside the normal answer, so look until they all are.
    std::vector<bool> closed(crowd.socks.size());
    std::size_t count = 0;
    auto give_up = std::chrono::steady_clock::now() + 30s;
    while (count < 88 && std::chrono::steady_clock::now() < give_up) {
        for (std::size_t i = 0; i < crowd.socks.size(); ++i) {
            if (!closed[i] && answered_or_closed(crowd.socks[i])) {
                closed[i] = true;
                ++count;
            }
        }
        if (count < 88) std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(count, 88u);
    for (std::size_t i = 120; i < closed.size(); ++i) EXPECT_FALSE(closed[i]) << i;
}

TEST_F(Raw, ManyClientsAtOnceAreAllAnswered) {
    std::vector<std::thread> threads;
    std::atomic<int> ok{0};
    for (int i = 0; i < 48; ++i)
        threads.emplace_back([&] {
            // Threads only count successes; the expectation runs on the main thread after every
            // join. 48 clients stay below the limit of 64.
            if (parse(raw(launcher->port, get_req("/media/music/a.mp3"))).body == "song") ++ok;
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(ok.load(), 48);
}
