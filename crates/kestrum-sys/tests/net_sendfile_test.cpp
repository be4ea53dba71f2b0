#include "kestrum_sys/fs.hpp"
#include "kestrum_sys/net.hpp"

#include <gtest/gtest.h>

#include "kestrum_test/tree.hpp"

#include <filesystem>
#include <fstream>
#include <thread>
#include <unistd.h>

namespace net = kestrum_sys::net;
namespace sfs = kestrum_sys::fs;
using namespace std::chrono_literals;

namespace {

// Sends through a real loopback connection and returns what the peer read.
std::string through_socket(const sfs::File& f, std::uint64_t offset, std::uint64_t len,
                           std::expected<void, std::string>& result) {
    auto l = net::Listener::bind("127.0.0.1", 0);
    EXPECT_TRUE(l);
    std::string got;
    std::thread reader([&] {
        auto c = net::connect("127.0.0.1", l->port(), 2s);
        ASSERT_TRUE(c);
        c->set_read_timeout(5s);
        char buf[4096];
        while (true) {
            auto n = c->read_some(std::span<char>(buf, sizeof buf));
            if (!n || *n == 0) break;
            got.append(buf, *n);
        }
    });
    auto s = l->accept();
    EXPECT_TRUE(s);
    result = s->send_file(f, offset, len);
    s->close();
    reader.join();
    return got;
}

}  // namespace

TEST(SendFile, SendsTheSpanAndStopsShortOfPadding) {
    kestrum_test::Tree tree;
    auto p = tree.at("sendfile.bin");
    std::string bytes;
    for (int i = 0; i < 300000; ++i) bytes += static_cast<char>('a' + i % 26);
    std::ofstream(p, std::ios::binary) << bytes;
    auto f = sfs::File::open_read(p);
    ASSERT_TRUE(f);
    std::expected<void, std::string> r;
    EXPECT_EQ(through_socket(*f, 100, 200000, r), bytes.substr(100, 200000));
    EXPECT_TRUE(r);
    // Asked for more than the file holds (it shrank after its length was sent): what is
    // there goes out, then the error; nothing is made up.
    EXPECT_EQ(through_socket(*f, 299000, 5000, r), bytes.substr(299000));
    EXPECT_FALSE(r);
}

// A peer that never reads: every write, the file sending included, ends once nothing has
// been taken for the limit, however much is left to send.
TEST(SendFile, WritesEndWhenThePeerTakesNothingForTheLimit) {
    kestrum_test::Tree tree;
    auto p = tree.at("stall.bin");
    std::ofstream(p, std::ios::binary) << std::string(64 << 20, 'v');
    auto f = sfs::File::open_read(p);
    ASSERT_TRUE(f);
    for (bool file : {false, true}) {
        auto l = net::Listener::bind("127.0.0.1", 0);
        ASSERT_TRUE(l);
        auto c = net::connect("127.0.0.1", l->port(), 2s);
        ASSERT_TRUE(c);
        auto s = l->accept();
        ASSERT_TRUE(s);
        ASSERT_TRUE(s->set_write_timeout(300ms));
        auto t0 = std::chrono::steady_clock::now();
        auto r = file ? s->send_file(*f, 0, 64 << 20) : s->write_all(std::string(64 << 20, 'w'));
        auto took = std::chrono::steady_clock::now() - t0;
        EXPECT_FALSE(r) << file;
        if (!r) {
            EXPECT_EQ(r.error(), "timed out");
        }
        EXPECT_LT(took, 5s) << file;
    }
}

// A peer that sent more than was read: the whole answer still arrives, not a reset.
TEST(SendFile, AGracefulCloseDeliversTheAnswerDespiteUnreadBytes) {
    auto l = net::Listener::bind("127.0.0.1", 0);
    ASSERT_TRUE(l);
    auto c = net::connect("127.0.0.1", l->port(), 2s);
    ASSERT_TRUE(c);
    auto s = l->accept();
    ASSERT_TRUE(s);
    ASSERT_TRUE(c->write_all("GET / HTTP/1.1\r\n\r\n" + std::string(20 << 10, 'x')));
    std::this_thread::sleep_for(100ms);
    const std::string answer(1 << 20, 'a');
    std::thread server([&] {
        (void)s->write_all(answer);
        s->close_gracefully(1000ms);
    });
    // The client reads only after the server has closed its side.
    std::this_thread::sleep_for(300ms);
    c->set_read_timeout(5s);
    std::string got;
    char buf[65536];
    while (auto n = c->read_some(std::span<char>(buf, sizeof buf))) {
        if (*n == 0) break;
        got.append(buf, *n);
    }
    c->close();
    server.join();
    EXPECT_EQ(got.size(), answer.size());
}
