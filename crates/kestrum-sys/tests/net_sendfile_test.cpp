#include "kestrum_sys/fs.hpp"
#include "kestrum_sys/net.hpp"

#include <gtest/gtest.h>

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
    result = net::send_file(*s, f, offset, len);
    s->close();
    reader.join();
    return got;
}

}  // namespace

TEST(SendFile, SendsTheSpanAndStopsShortOfPadding) {
    auto p = std::filesystem::temp_directory_path() / ("kq-sendfile-" + std::to_string(::getpid()));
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
    std::filesystem::remove(p);
}
