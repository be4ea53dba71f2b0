/*
 * Checks the TCP listener, connector and socket over loopback, then the numeric address check and
 * the UDP lookup of a local address. Tests that need a listener bind port 0 first and read the
 * port the system chose, so parallel runs do not collide. They connect before they accept, on one
 * thread: the kernel completes the handshake from the listen queue, so connect does not wait for
 * accept.
 */
#include "kestrum_sys/net.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <thread>

namespace net = kestrum_sys::net;
using namespace std::chrono_literals;

namespace {

struct Pair {
    net::Socket client;
    net::Socket server;
};

// The listener dies on return, but an accepted connection does not depend on it. EXPECT is used
// because ASSERT returns without a value and cannot compile here.
Pair connected_pair() {
    auto l = net::Listener::bind("127.0.0.1", 0);
    EXPECT_TRUE(l) << l.error();
    auto c = net::connect("127.0.0.1", l->port(), 2000ms);
    EXPECT_TRUE(c) << c.error();
    auto s = l->accept();
    EXPECT_TRUE(s) << s.error();
    return {std::move(*c), std::move(*s)};
}

// An error ends the loop just as end of stream does, so a failed read shows up only as missing
// bytes. The peer must close or shut down its writing side, or the call keeps waiting.
std::string read_to_end(net::Socket& s) {
    std::string out;
    char buf[4096];
    for (;;) {
        auto n = s.read_some(buf);
        if (!n || *n == 0) return out;
        out.append(buf, *n);
    }
}

}  // namespace

TEST(Net, PortZeroReportsTheBoundPortAndBytesFlowBothWays) {
    auto l = net::Listener::bind("127.0.0.1", 0);
    ASSERT_TRUE(l) << l.error();
    ASSERT_NE(l->port(), 0);
    EXPECT_EQ(l->local()->port, l->port());
    EXPECT_EQ(l->local()->address, "127.0.0.1");

    auto c = net::connect("127.0.0.1", l->port(), 2000ms);
    ASSERT_TRUE(c) << c.error();
    auto s = l->accept();
    ASSERT_TRUE(s) << s.error();

    EXPECT_EQ(s->peer()->address, "127.0.0.1");
    EXPECT_EQ(s->peer()->port, c->local()->port);
    EXPECT_EQ(c->peer()->port, l->port());

    ASSERT_TRUE(c->write_all("hello"));
    // Closes only the sending direction: the server's read_to_end gets its end of stream, while
    // the client can still receive the large reply.
    c->shutdown_write();
    EXPECT_EQ(read_to_end(*s), "hello");
    ASSERT_TRUE(s->write_all(std::string(1 << 20, 'x')));
    s->close();
    EXPECT_EQ(read_to_end(*c).size(), 1u << 20);
}

TEST(Net, BindingABusyPortFails) {
    auto a = net::Listener::bind("127.0.0.1", 0);
    ASSERT_TRUE(a);
    // The listener a is still alive here and holds the port.
    auto b = net::Listener::bind("127.0.0.1", a->port());
    EXPECT_FALSE(b);
}

TEST(Net, NamesAndBadAddressesAreRefused) {
    EXPECT_FALSE(net::Listener::bind("localhost", 0));
    EXPECT_FALSE(net::connect("example.test", 80, 100ms));
    // Length 11 takes in the nine address characters, the NUL and the x. Code that passed this on
    // as a C string would stop at the NUL and see a valid address.
    EXPECT_FALSE(net::Listener::bind(std::string_view("127.0.0.1\0x", 11), 0));
    EXPECT_TRUE(net::is_ip("::1"));
    EXPECT_TRUE(net::is_ip("192.168.1.20"));
    EXPECT_FALSE(net::is_ip("[::1]"));
    EXPECT_FALSE(net::is_ip("127.0.0.1:80"));
}

TEST(Net, Ipv6LoopbackWorksWhereTheSystemHasIt) {
    auto l = net::Listener::bind("::1", 0);
    if (!l) GTEST_SKIP() << "no IPv6 loopback: " << l.error();
    auto c = net::connect("::1", l->port(), 2000ms);
    ASSERT_TRUE(c) << c.error();
    auto s = l->accept();
    ASSERT_TRUE(s);
    EXPECT_EQ(s->peer()->address, "::1");
}

TEST(Net, ConnectingToAClosedPortFailsQuickly) {
    std::uint16_t port;
    {
        auto l = net::Listener::bind("127.0.0.1", 0);
        ASSERT_TRUE(l);
        port = l->port();
    }
    auto t0 = net::Clock::now();
    auto c = net::connect("127.0.0.1", port, 2000ms);
    EXPECT_FALSE(c);
    // The bound lies below the 2000 ms connect limit, so merely running out of time would not
    // pass.
    EXPECT_LT(net::Clock::now() - t0, 1500ms);
}

TEST(Net, ReadTimeLimitEndsASilentRead) {
    auto p = connected_pair();
    ASSERT_TRUE(p.server.set_read_timeout(100ms));
    char buf[16];
    auto n = p.server.read_some(buf);
    ASSERT_FALSE(n);
    EXPECT_EQ(n.error(), "timed out");
}

TEST(Net, DeadlineEndsATrickleThatEachReadLimitWouldAllow) {
    auto p = connected_pair();
    // A byte comes about every 50 ms, so this limit does not expire; only the 300 ms deadline can
    // end the reads.
    ASSERT_TRUE(p.server.set_read_timeout(1000ms));
    p.server.set_deadline(net::Clock::now() + 300ms);
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        while (!stop) {
            if (!p.client.write_all("x")) break;
            std::this_thread::sleep_for(50ms);
        }
    });
    auto t0 = net::Clock::now();
    char buf[1];
    std::size_t got = 0;
    bool failed = false;
    // Keeps the test finite should the deadline have no effect.
    while (net::Clock::now() - t0 < 3s) {
        auto n = p.server.read_some(buf);
        if (!n) {
            failed = true;
            break;
        }
        got += *n;
    }
    stop = true;
    writer.join();
    EXPECT_TRUE(failed);
    EXPECT_GT(got, 0u);
    EXPECT_LT(net::Clock::now() - t0, 1500ms);
}

TEST(Net, WritingToAClosedPeerIsAnErrorNotASignal) {
    auto p = connected_pair();
    p.server.close();
    std::string big(1 << 16, 'y');
    bool failed = false;
    // The first writes may succeed, since the kernel buffers data before it learns that the peer
    // is gone; hence the repeats.
    for (int i = 0; i < 200 && !failed; ++i) {
        failed = !p.client.write_all(big);
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_TRUE(failed);
#ifdef SIGPIPE
    // signal returns the previous handler, so this proves SIGPIPE was already ignored.
    EXPECT_EQ(std::signal(SIGPIPE, SIG_IGN), SIG_IGN);
#endif
}

TEST(Net, ShutdownWakesABlockedReader) {
    auto p = connected_pair();
    std::thread t([&] {
        std::this_thread::sleep_for(100ms);
        p.server.shutdown_both();
    });
    char buf[8];
    auto n = p.server.read_some(buf);
    t.join();
    // Either an error or an end of stream counts as waking up.
    EXPECT_TRUE(!n || *n == 0);
}

TEST(Net, UdpConnectRevealsTheSendingAddress) {
    // Connecting a UDP socket only picks a route and sends nothing, so port 9 needs no listener.
    EXPECT_EQ(net::local_address_toward("127.0.0.1", 9), "127.0.0.1");
    EXPECT_EQ(net::local_address_toward("not an address", 9), std::nullopt);
}
