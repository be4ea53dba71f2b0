// The accept loop against real sockets from two peer addresses on this computer.
#include "kestrum_http/server.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

namespace net = kestrum_sys::net;
using namespace std::chrono_literals;

namespace {

// A connection to 127.0.0.1:port from the given local address (any of 127.0.0.0/8 is this
// computer, so each one is another peer to the server).
net::Socket connect_from(const char* from, std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    ::inet_pton(AF_INET, from, &a.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 ||
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK) != 0) {
        if (fd >= 0) ::close(fd);
        return {};
    }
    return net::Socket(fd);
}

// Whether the server has closed the connection (an end or a reset has come).
bool ended(net::Socket& s) {
    char c;
    auto n = s.read_now(std::span<char>(&c, 1));
    return !n || (*n && **n == 0);
}

// Everything up to the server's end, or what came before a time-out.
std::string answer_of(net::Socket& s) {
    s.set_read_timeout(20s);
    std::string got;
    char buf[4096];
    while (auto n = s.read_some(buf)) {
        if (*n == 0) break;
        got.append(buf, *n);
    }
    return got;
}

class Server : public ::testing::Test {
protected:
    void SetUp() override {
        auto l = net::Listener::bind("127.0.0.1", 0);
        ASSERT_TRUE(l);
        port = l->port();
        kestrum_http::server::Limits lim;
        lim.workers = 4;
        lim.waiting = 4;
        lim.per_peer = 4;
        lim.waiting_per_peer = 2;
        // Longer than the test: no head here runs out of time.
        lim.read = 120s;
        lim.drain = 100ms;
        auto answer = [](net::Socket& conn, const std::optional<kestrum_http::Request>& req) {
            (void)kestrum_http::respond(conn, req ? 200 : 400, "text/plain", "ok");
        };
        runner = std::thread([l = std::move(*l), lim, answer, stop = stop]() mutable {
            kestrum_http::server::run(std::move(l), lim, answer, stop);
        });
    }
    void TearDown() override {
        *stop = true;
        // The loop looks at the flag as a connection comes.
        (void)net::connect("127.0.0.1", port, 2s);
        if (runner.joinable()) runner.join();
    }

    std::uint16_t port = 0;
    std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
    std::thread runner;
};

constexpr std::string_view half_head = "GET /a HTTP/1.1\r\nHost: 127.0.0.1\r\n";

}  // namespace

// One device that opens many connections and sends half a head keeps its share of the waiting
// places; the rest of its connections are closed as they come, and another device's slow head
// keeps its place and is answered.
TEST_F(Server, OnePeerHoldsOnlyItsShareOfTheWaitingPlaces) {
    auto other = connect_from("127.0.0.2", port);
    ASSERT_TRUE(other.valid());
    ASSERT_TRUE(other.write_all(half_head));

    std::vector<net::Socket> crowd;
    for (int i = 0; i < 6; ++i) {
        crowd.push_back(connect_from("127.0.0.1", port));
        ASSERT_TRUE(crowd.back().valid());
        ASSERT_TRUE(crowd.back().write_all(half_head));
    }
    std::vector<bool> closed(crowd.size(), false);
    int n_closed = 0;
    auto give_up = std::chrono::steady_clock::now() + 30s;
    while (n_closed < 4 && std::chrono::steady_clock::now() < give_up) {
        for (std::size_t i = 0; i < crowd.size(); ++i)
            if (!closed[i] && ended(crowd[i])) {
                closed[i] = true;
                ++n_closed;
            }
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_EQ(n_closed, 4) << "the crowd kept more places than its share";

    ASSERT_TRUE(other.write_all("\r\n"));
    auto got = answer_of(other);
    EXPECT_TRUE(got.starts_with("HTTP/1.1 200 OK\r\n")) << got;
    EXPECT_TRUE(got.ends_with("ok")) << got;

    // The two the crowd kept are still waiting; once answered, their places are free again.
    for (std::size_t i = 0; i < crowd.size(); ++i) {
        if (closed[i]) continue;
        EXPECT_FALSE(ended(crowd[i]));
        ASSERT_TRUE(crowd[i].write_all("\r\n"));
        EXPECT_TRUE(answer_of(crowd[i]).ends_with("ok"));
    }
    std::vector<net::Socket> again;
    for (int i = 0; i < 2; ++i) {
        again.push_back(connect_from("127.0.0.1", port));
        ASSERT_TRUE(again.back().valid());
        ASSERT_TRUE(again.back().write_all(half_head));
    }
    for (auto& s : again) {
        ASSERT_TRUE(s.write_all("\r\n"));
        EXPECT_TRUE(answer_of(s).ends_with("ok"));
    }
}
