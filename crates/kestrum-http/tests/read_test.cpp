/*
 * Checks the request reader and the response writers against exact bytes, through an in-memory
 * stream and over loopback TCP. Reader cases mostly run raw text through parse(), which wraps it
 * in a Bytes and calls http::read; an empty optional is the sign of a refusal. Writer cases use
 * the same Bytes from its other side and compare what it collected. connected() supplies both ends
 * of a real connection for what memory cannot show: half-closes, timeouts, deadlines and a peer
 * that keeps sending. Where both ends must move at once, the client runs on its own thread, joined
 * before the locals it captured go away.
 */
#include "kestrum_http/http.hpp"

#include <gtest/gtest.h>

#include "kestrum_test/tree.hpp"

#include <filesystem>
#include <fstream>
#include <thread>

#include <unistd.h>

#include "kestrum_sys/fs.hpp"

namespace http = kestrum_http;
namespace net = kestrum_sys::net;
using namespace std::chrono_literals;

namespace {

// Hands out the bytes in pieces of `step`, then end of stream (or an error).
class Bytes final : public net::Stream {
public:
    // The small default step makes names, values and line ends straddle reads: the 16 bytes of
    // "GET / HTTP/1.1\r\n" alone come as 7, 7 and 2, so a reader that expects a line in one piece
    // fails here.
    Bytes(std::string data, std::size_t step = 7, bool fail_at_end = false)
        : data_(std::move(data)), step_(step), fail_(fail_at_end) {}
    // A result of 0 means the peer closed in an orderly way, an unexpected means the read failed.
    // Once the data is used up, each further call gives the same result again.
    std::expected<std::size_t, std::string> read_some(std::span<char> buf) override {
        if (pos_ == data_.size()) {
            if (fail_) return std::unexpected("timed out");
            return 0;
        }
        // The smallest of the three bounds the copy. `step_` must not be 0, or the count would be
        // 0 with data left and read as end of stream.
        auto n = std::min({buf.size(), step_, data_.size() - pos_});
        std::copy_n(data_.data() + pos_, n, buf.data());
        pos_ += n;
        return n;
    }
    // Collects the bytes and cannot fail, so when a writer reports an error over this stream, the
    // error is its own refusal or came from its source.
    std::expected<void, std::string> write_all(std::string_view b) override {
        written += b;
        return {};
    }
    std::string written;

private:
    std::string data_;
    // `pos_` never passes the size of `data_`, which keeps the unsigned subtraction in read_some
    // from wrapping.
    std::size_t step_, pos_ = 0;
    bool fail_;
};

// With the default `max_body` of 0 a request may still declare a length of 0 or none, which is
// enough for the tests that look at heads alone.
std::optional<http::Request> parse(std::string raw, std::size_t max_body = 0, bool fail_at_end = false) {
    Bytes b(std::move(raw), 7, fail_at_end);
    return http::read(b, max_body);
}

struct Pair {
    net::Socket client, server;
};

// Port 0 lets the system pick a free port, so runs side by side do not collide. Connecting before
// accepting works on one thread because the system completes the connection into the listener's
// backlog.
Pair connected() {
    auto l = net::Listener::bind("127.0.0.1", 0);
    EXPECT_TRUE(l);
    auto c = net::connect("127.0.0.1", l->port(), 2000ms);
    EXPECT_TRUE(c);
    auto s = l->accept();
    EXPECT_TRUE(s);
    return {std::move(*c), std::move(*s)};
}

}  // namespace

// The fragment is cut before the query is looked for, so "/a#x?y" has an empty query, and only the
// first question mark splits: "/p?a=1?b" gives "a=1?b". The method keeps its case, runs of blanks
// count as one separator, and words after the version are ignored.
TEST(Read, RequestLineGivesMethodPathAndQuery) {
    struct Case {
        std::string line;
        std::optional<std::array<std::string, 3>> want;  // method, path, query
    } cases[] = {
        {"GET /a/b?x=1#frag HTTP/1.1", {{"GET", "/a/b", "x=1"}}},
        {"GET /a#x?y HTTP/1.1", {{"GET", "/a", ""}}},
        {"GET / HTTP/1.0", {{"GET", "/", ""}}},
        {"get /p?a=1?b HTTP/1.1 extra words", {{"get", "/p", "a=1?b"}}},
        {"  POST \t /x   HTTP/1.1  ", {{"POST", "/x", ""}}},
        // A later minor version is read as the highest one we know.
        {"GET / HTTP/1.2", {{"GET", "/", ""}}},
        {"GET /", std::nullopt},
        {"GET / FTP/1.0", std::nullopt},
        {"GET / HTTP", std::nullopt},
        {"", std::nullopt},
        // Versions we do not speak.
        {"GET / HTTP/", std::nullopt},
        {"GET / HTTP/9", std::nullopt},
        {"GET / HTTP/2.0", std::nullopt},
        {"GET / HTTP/0.9", std::nullopt},
        {"GET / HTTP/1", std::nullopt},
        {"GET / HTTP/1.", std::nullopt},
        {"GET / HTTP/1.10", std::nullopt},
        {"GET / HTTP/1.x", std::nullopt},
        {"GET / http/1.1", std::nullopt},
    };
    for (const auto& c : cases) {
        auto r = parse(c.line + "\r\nHost: x\r\n\r\n");
        // Equal presence is asserted first, so past the `continue` below both optionals hold a
        // value and `*c.want` may be read.
        ASSERT_EQ(r.has_value(), c.want.has_value()) << c.line;
        if (!r) continue;
        EXPECT_EQ(r->method, (*c.want)[0]) << c.line;
        EXPECT_EQ(r->path, (*c.want)[1]) << c.line;
        EXPECT_EQ(r->query, (*c.want)[2]) << c.line;
    }
}

TEST(Read, HeadersArePickedByNameInAnyCaseFirstOneWins) {
    auto r = parse(
        "GET / HTTP/1.1\r\nHOST:   127.0.0.1:8737  \r\n"
        "oRiGiN: http://localhost:8737\r\nX-Kq-Token: abc\r\nRange: bytes=0-\r\n"
        "If-None-Match: \"e\"\r\nIf-Range: \"f\"\r\nX-Kq: 1\r\nX-Kq: 0\r\nno colon here\r\n"
        "Other: dropped\r\n\r\n");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->host, "127.0.0.1:8737");
    EXPECT_EQ(r->origin, "http://localhost:8737");
    EXPECT_EQ(r->token, "abc");
    EXPECT_EQ(r->range, "bytes=0-");
    EXPECT_EQ(r->if_none_match, "\"e\"");
    EXPECT_EQ(r->if_range, "\"f\"");
    // X-Kq came as 1 and then 0; the first one decides.
    EXPECT_TRUE(r->kq);

    // The flag needs exactly "1": a value that is merely true-like or numerically equal leaves it
    // off, without refusing the request.
    for (std::string v : {"true", "01", ""}) {
        auto q = parse("GET / HTTP/1.1\r\nx-kq: " + v + "\r\n\r\n");
        ASSERT_TRUE(q);
        EXPECT_FALSE(q->kq) << v;
        // A missing Host is not an error for the reader; it shows as an empty optional, which the
        // caller has to look at.
        EXPECT_EQ(q->host, std::nullopt);
    }
    // Two Host lines, in any case and even with one value, leave the site open: nothing.
    for (std::string second : {"Host: evil.example", "host: 127.0.0.1", "HOST:", "Host:127.0.0.1"})
        EXPECT_FALSE(parse("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-A: 1\r\n" + second + "\r\n\r\n")) << second;
    // Bare line feeds end lines too.
    auto lf = parse("GET /lf HTTP/1.1\nHost: a\n\n");
    ASSERT_TRUE(lf);
    EXPECT_EQ(lf->host, "a");
}

// One leading plus and blanks around the number are accepted, while an empty value is refused
// rather than taken as 0. 18446744073709551616 is 2^64: wrapped to 64 bits it would be 0 and match
// the empty body, so it must be refused as an overflow, the limit being SIZE_MAX. Bytes past the
// length are left out of the body, and a body cut short, 5 bytes of 10, refuses the request.
TEST(Read, BodyIsExactlyContentLengthWithinTheLimit) {
    struct Case {
        std::string length;
        std::string rest;
        std::size_t max_body;
        std::optional<std::string> body;
    } cases[] = {
        {"+5", "hello", 100, "hello"},
        {"5 ", "helloEXTRA", 100, "hello"},
        {"0", "", 0, ""},
        {"1", "x", 0, std::nullopt},
        {"-1", "x", 100, std::nullopt},
        {"0x10", "x", 100, std::nullopt},
        {"", "", 100, std::nullopt},
        {"++1", "x", 100, std::nullopt},
        {"18446744073709551616", "", SIZE_MAX, std::nullopt},
        {"101", std::string(101, 'b'), 100, std::nullopt},
        {"10", "short", 100, std::nullopt},
        {"65536", std::string(65536, 'm'), 65536, std::string(65536, 'm')},
    };
    for (const auto& c : cases) {
        auto r = parse("POST / HTTP/1.1\r\nContent-Length: " + c.length + "\r\n\r\n" + c.rest, c.max_body);
        ASSERT_EQ(r.has_value(), c.body.has_value()) << c.length;
        if (r) {
            EXPECT_EQ(r->body, *c.body);
        }
    }
}

// What a server must refuse because a proxy before it could frame or name it otherwise.
TEST(Read, AmbiguousFramingAndHeaderNamesAreRefused) {
    struct Case {
        std::string headers;
        bool ok;
    } cases[] = {
        {"Content-Length: 5\r\nContent-Length: 5\r\n", true},
        {"Content-Length: 5\r\ncontent-length: +5\r\n", true},
        {"Content-Length: 5\r\nContent-Length: 6\r\n", false},
        {"Content-Length: 5\r\nContent-Length: x\r\n", false},
        {"Transfer-Encoding: chunked\r\n", false},
        {"transfer-encoding: identity\r\n", false},
        {"X-A: 1\r\n Host: 127.0.0.1\r\n", false},
        {"X-A: 1\r\n\tcontinued\r\n", false},
        {"Host : 127.0.0.1\r\n", false},
        {"Host\t: 127.0.0.1\r\n", false},
        {"Host:127.0.0.1\r\n", true},
    };
    for (const auto& c : cases) {
        // The five bytes of "hello" fit the accepted lengths, and the limit of 100 is far above
        // them, so a refusal comes from the headers. Repeated lengths are compared as numbers: 5
        // and +5 agree, 5 and 6 do not.
        auto r = parse("POST / HTTP/1.1\r\n" + c.headers + "\r\nhello", 100);
        EXPECT_EQ(r.has_value(), c.ok) << c.headers;
    }
    // The folded Host line does not count as a Host header either way.
    EXPECT_FALSE(parse("GET / HTTP/1.1\r\nX-A: 1\r\n Host: 127.0.0.1\r\n\r\n"));
}

TEST(Read, AHeadEndedByThePeerIsReadButItsUnterminatedLineIsNot) {
    auto r = parse("GET /x HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: o\r\n");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->host, "127.0.0.1");
    // The last line has no line end, so its value may be incomplete. It is dropped, while the
    // finished lines before it still count.
    auto cut = parse("GET /x HTTP/1.1\r\nOrigin: o\r\nHost: 127.0.0.1");
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->host, std::nullopt);
    EXPECT_EQ(cut->origin, "o");
    // A read failure, unlike an orderly close, gives nothing.
    EXPECT_FALSE(parse("GET /x HTTP/1.1\r\nHost: a\r\n", 0, true));
    // The byte E9 is not ASCII, nor valid UTF-8 by itself; one such byte in a value refuses the
    // whole request.
    EXPECT_FALSE(parse("GET / HTTP/1.1\r\nHost: caf\xE9\r\n\r\n"));
}

TEST(Read, HeadsOverTheLimitAreRefusedHoweverPadded) {
    const std::string start = "GET / HTTP/1.1\r\n";
    // One long header, many short ones, one long request line.
    std::string one_long = start + "X-Pad: " + std::string(http::max_head, 'a') + "\r\n\r\n";
    // Here no single line is long; the lines together pass the limit, so a check per line would
    // miss it.
    std::string many = start;
    while (many.size() <= http::max_head) many += "X-Pad: aaaaaaaaaaaaaaaa\r\n";
    many += "\r\n";
    std::string long_line = "GET /" + std::string(http::max_head, 'p') + " HTTP/1.1\r\n\r\n";
    for (const auto* raw : {&one_long, &many, &long_line}) {
        EXPECT_FALSE(parse(*raw, 0));
        // A generous body limit must not lend its room to the head.
        EXPECT_FALSE(parse(*raw, 65536));
    }
    // The cap ending the stream right after a Host line must not pass for the peer's close.
    std::string host = "Host: 127.0.0.1";
    std::string pad = start + "X-Pad: ";
    // The filler takes what is left after the start, the 2 bytes of its own line end and the Host
    // line, so the Host text ends exactly at max_head and its line end falls just outside.
    pad += std::string(http::max_head - pad.size() - 2 - host.size(), 'a') + "\r\n";
    std::string smuggled = pad + host;
    ASSERT_EQ(smuggled.size(), http::max_head);
    EXPECT_FALSE(parse(smuggled + "\r\n\r\n", 0));
    // Filling the cap exactly cannot be told from being cut, so that is refused too.
    EXPECT_FALSE(parse(smuggled, 0));
    // Short of the cap and closed by the peer: read, but without the unterminated Host line.
    auto closed = parse(smuggled.substr(0, smuggled.size() - 1), 0);
    // One byte below the cap, the end of the stream is known to be the peer's. The Host line has
    // lost its last digit, which shows why an unterminated line must not be used.
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->host, std::nullopt);
    // A head of exactly the limit is fine.
    std::string exact = start + "X-Pad: ";
    // The 4 are the two line ends that close the head; they count towards the limit.
    exact += std::string(http::max_head - exact.size() - 4, 'a') + "\r\n\r\n";
    ASSERT_EQ(exact.size(), http::max_head);
    EXPECT_TRUE(parse(exact, 0));
}

TEST(Read, OverRealSockets) {
    // Complete, then answered.
    {
        auto p = connected();
        ASSERT_TRUE(p.client.write_all("GET /api/state?x=1 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
        auto r = http::read(p.server, 0);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->path, "/api/state");
        ASSERT_TRUE(http::respond(p.server, 200, "application/json", "{}"));
        // Closing our side is what gives the client its end of stream; without it the loop below
        // would wait for more.
        p.server.close();
        std::string got;
        char buf[512];
        while (auto n = p.client.read_some(buf)) {
            if (*n == 0) break;
            got.append(buf, *n);
        }
        // 17 is the length of the status line with its line end, and 6 below is the empty line's
        // four bytes plus the body "{}".
        EXPECT_EQ(got.substr(0, 17), "HTTP/1.1 200 OK\r\n");
        EXPECT_EQ(got.substr(got.size() - 6), "\r\n\r\n{}");
    }
    // Half-closed: the client ends its side without the empty line.
    {
        auto p = connected();
        ASSERT_TRUE(p.client.write_all("GET /h HTTP/1.1\r\nHost: localhost\r\n"));
        // Ends the sending direction alone, so the server sees end of stream while the client
        // could still receive an answer.
        p.client.shutdown_write();
        auto r = http::read(p.server, 0);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->host, "localhost");
    }
    // Slow: a byte at a time keeps each read alive, the deadline ends it.
    {
        auto p = connected();
        // The read timeout starts anew with each read, and a byte every 20 ms keeps it from
        // running out. Sending all 1023 bytes would take about 20 seconds, so the deadline of 300
        // ms has to end the read.
        ASSERT_TRUE(p.server.set_read_timeout(1000ms));
        p.server.set_deadline(net::Clock::now() + 300ms);
        std::atomic<bool> stop{false};
        std::thread t([&] {
            std::string req = "GET / HTTP/1.1\r\nX-Pad: " + std::string(1000, 'a');
            for (char c : req) {
                if (stop || !p.client.write_all(std::string_view(&c, 1))) break;
                std::this_thread::sleep_for(20ms);
            }
        });
        auto t0 = net::Clock::now();
        EXPECT_FALSE(http::read(p.server, 0));
        // Below the 1000 ms read timeout, so a pass shows that the deadline did it.
        EXPECT_LT(net::Clock::now() - t0, 900ms);
        // Set before the join, or the client could go on through its remaining bytes first.
        stop = true;
        t.join();
    }
    // Over-long from a client that keeps sending: refused without reading it all.
    {
        auto p = connected();
        std::thread t([&] {
            std::string chunk(4096, 'a');
            (void)p.client.write_all("GET / HTTP/1.1\r\nX-Pad: ");
            for (int i = 0; i < 64; ++i)
                if (!p.client.write_all(chunk)) break;
        });
        EXPECT_FALSE(http::read(p.server, 0));
        ASSERT_TRUE(http::respond(p.server, 400, "text/plain; charset=utf-8", "bad request\n"));
        // The close comes before the join: the client may be blocked writing into full buffers
        // that nobody reads any more, and closing makes that write fail and its loop end.
        p.server.close();
        t.join();
    }
    // Malformed: a request line without a version, then closed.
    {
        auto p = connected();
        ASSERT_TRUE(p.client.write_all("GET /\r\nHost: 127.0.0.1\r\n\r\n"));
        p.client.shutdown_write();
        EXPECT_FALSE(http::read(p.server, 65536));
    }
    // Silent: the read time limit gives nothing.
    {
        auto p = connected();
        ASSERT_TRUE(p.server.set_read_timeout(100ms));
        ASSERT_TRUE(p.client.write_all("GET / HTTP/1.1\r\n"));
        // The request line is whole, but a timeout counts as a failure, unlike the half-close
        // above, so nothing of it is returned.
        EXPECT_FALSE(http::read(p.server, 0));
    }
}

TEST(Respond, WritesStatusTypeLengthAndTheFixedHeaders) {
    Bytes out("");
    ASSERT_TRUE(http::respond(out, 404, "text/plain; charset=utf-8", "0123456789"));
    EXPECT_EQ(out.written,
              "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain; charset=utf-8\r\n"
              "Content-Length: 10\r\nCache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n"
              "Referrer-Policy: no-referrer\r\nX-Frame-Options: DENY\r\n"
              "Content-Security-Policy: frame-ancestors 'none'\r\nConnection: close\r\n\r\n0123456789");

    Bytes big("");
    std::string body(100000, 'z');
    ASSERT_TRUE(http::respond(big, 200, "application/octet-stream", body));
    EXPECT_NE(big.written.find("Content-Length: 100000\r\n"), std::string::npos);
    EXPECT_EQ(big.written.substr(big.written.size() - body.size()), body);
}

TEST(Respond, RefusesWhatWouldSplitTheHead) {
    for (std::string type : {"text/html\r\nSet-Cookie: a=b", "text/plain\n", "a\x7f", "a\tb"}) {
        Bytes out("");
        EXPECT_FALSE(http::respond(out, 200, type, "x")) << type;
        // The refusal comes before the first byte goes out, so no half-written head is left on the
        // connection.
        EXPECT_EQ(out.written, "");
    }
    Bytes out("");
    // A status without a known text is refused in the same way.
    EXPECT_FALSE(http::respond(out, 299, "text/plain", "x"));
    EXPECT_EQ(out.written, "");
    for (std::uint16_t s : {200, 202, 206, 304, 400, 403, 404, 405, 409, 416, 500, 503})
        EXPECT_EQ(http::status_text(s)->substr(0, 3), std::to_string(s));
}

// A response from a byte range of an open file, through a stream that has no file path of
// its own (the buffered copy) and through a real socket (the system's file sending).
TEST(Send, AFileRangeWithItsCachePolicyOverEitherStream) {
    namespace sfs = kestrum_sys::fs;
    kestrum_test::Tree tree;
    auto p = tree.at("send.bin");
    std::string bytes;
    // The letter follows from the offset, so a range that starts at the wrong place shows unless
    // it is off by a multiple of 26. Offset 7, used below, starts with 'h'.
    for (int i = 0; i < 200000; ++i) bytes += static_cast<char>('a' + i % 26);
    std::ofstream(p, std::ios::binary) << bytes;
    auto f = sfs::File::open_read(p);
    ASSERT_TRUE(f);
    for (std::uint64_t len : {std::uint64_t{10}, std::uint64_t{150000}}) {
        http::Response r;
        r.status = 206;
        r.type = "audio/mpeg";
        r.cache = http::Cache::no_cache;
        r.headers = {{"ETag", "\"t\""}};
        // The part holds a pointer to the open file, so `f` must stay open and in place until the
        // response is sent.
        r.content = http::FilePart{&*f, 7, len};
        std::string head =
            "HTTP/1.1 206 Partial Content\r\nContent-Type: audio/mpeg\r\nContent-Length: " + std::to_string(len) +
            "\r\nCache-Control: no-cache\r\nX-Content-Type-Options: nosniff\r\n"
            "ETag: \"t\"\r\nConnection: close\r\n\r\n";
        Bytes out("");
        ASSERT_TRUE(http::send(out, r));
        EXPECT_EQ(out.written, head + bytes.substr(7, len));

        auto pair = connected();
        std::string got;
        // The longer range may not fit in the socket buffers, so someone has to read while send
        // runs on this thread. The 5 s timeout keeps the join from hanging if the bytes stop
        // coming.
        std::thread reader([&] {
            char buf[8192];
            pair.client.set_read_timeout(5s);
            while (auto n = pair.client.read_some(std::span<char>(buf, sizeof buf))) {
                if (*n == 0) break;
                got.append(buf, *n);
            }
        });
        ASSERT_TRUE(http::send(pair.server, r));
        // Ends the reader's loop at once; `got` is looked at only after the join, when no other
        // thread writes it.
        pair.server.close();
        reader.join();
        EXPECT_EQ(got, head + bytes.substr(7, len));

        // HEAD: the same head, the length of the range, no body.
        r.head_only = true;
        Bytes head_only("");
        ASSERT_TRUE(http::send(head_only, r));
        EXPECT_EQ(head_only.written, head);
    }
    // A range past the end of a file that shrank: cut off with an error, never padded.
    http::Response r;
    r.type = "audio/mpeg";
    // The file holds 200000 bytes, so 10 are left from offset 199990. Those go out, then send
    // fails: the head has already promised 100000, and an error is the one way left to tell the
    // caller.
    r.content = http::FilePart{&*f, 199990, 100000};
    Bytes out("");
    EXPECT_FALSE(http::send(out, r));
    EXPECT_EQ(out.written.substr(out.written.size() - 10), bytes.substr(199990));
    std::filesystem::remove(p);
}

TEST(Send, NotModifiedHasNoTypeNorLengthAndBadHeaderValuesWriteNothing) {
    http::Response r;
    r.status = 304;
    r.cache = http::Cache::no_cache;
    r.headers = {{"ETag", "\"x\""}};
    Bytes out("");
    ASSERT_TRUE(http::send(out, r));
    EXPECT_EQ(out.written,
              "HTTP/1.1 304 Not Modified\r\nCache-Control: no-cache\r\nETag: \"x\"\r\nConnection: close\r\n\r\n");
    // The same response is reused, so the cache policy stays set and the line break in the header
    // value is what makes send refuse.
    r.status = 200;
    r.headers = {{"Content-Range", "bytes\r\nSet-Cookie: a=b"}};
    Bytes bad("");
    EXPECT_FALSE(http::send(bad, r));
    EXPECT_EQ(bad.written, "");
}
