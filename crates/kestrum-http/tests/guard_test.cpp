/*
 * Tests form decoding, parameter lookup and the Host and Origin checks with tables of inputs and
 * expected results. The functions under test are called directly and the Request is filled by
 * hand, so no stream or socket is needed.
 */
#include "kestrum_http/form.hpp"
#include "kestrum_http/guard.hpp"
#include "kestrum_http/http.hpp"

#include <gtest/gtest.h>

namespace guard = kestrum_http::guard;
namespace form = kestrum_http::form;
using Pairs = std::vector<std::pair<std::string, std::string>>;

TEST(Form, PairsAndDecoding) {
    // The empty piece between the two ampersands yields no pair, while b= and a bare c both yield
    // an empty value.
    EXPECT_EQ(form::form("a=1&&b=&c"), (Pairs{{"a", "1"}, {"b", ""}, {"c", ""}}));
    EXPECT_EQ(form::form(""), Pairs{});
    EXPECT_EQ(form::form("k%3D=v=w&x+y=%26"), (Pairs{{"k=", "v=w"}, {"x y", "&"}}));
    // Incomplete or non-hex escapes stay as written, and a byte that is not valid UTF-8 becomes
    // the replacement character EF BF BD. An escaped plus stays a plus, though a bare one turns
    // into a space.
    struct Case {
        std::string in, want;
    } cases[] = {
        {"a+b%20c", "a b c"},   {"100%", "100%"},        {"%zz", "%zz"}, {"%4", "%4"},
        {"%C3%A9", "\xC3\xA9"}, {"%FF", "\xEF\xBF\xBD"}, {"%2b", "+"},   {"%00", std::string(1, '\0')},
    };
    for (const auto& c : cases) EXPECT_EQ(form::decode(c.in), c.want) << c.in;
}

TEST(Form, RequestParametersComeFromQueryThenBody) {
    kestrum_http::Request r;
    r.query = "x=1&y=q";
    // Names are case-sensitive, so X is a parameter of its own. A lone E9 byte is not valid UTF-8.
    r.body = "x=2&X=3&x=%E9";
    EXPECT_EQ(r.all("x"), (std::vector<std::string>{"1", "2", "\xEF\xBF\xBD"}));
    EXPECT_EQ(r.one("x"), "1");
    EXPECT_EQ(r.one("X"), "3");
    EXPECT_EQ(r.one("z"), std::nullopt);
    // Here the bad byte is raw and not escaped, so it passes through the lenient conversion of the
    // body before the split.
    r.body = "a=\xFF";
    EXPECT_EQ(r.one("a"), "\xEF\xBF\xBD");
}

TEST(Guard, HostNamesThisComputerOrTheSharedAddress) {
    struct Case {
        std::optional<std::string> host;
        bool alone, shared;
    } cases[] = {
        {"127.0.0.1:8737", true, true},
        {"LOCALHOST", true, true},
        {"[::1]:8737", true, true},
        {"localhost", true, true},
        {"[::1]", true, true},
        {"", false, false},
        {"::1", false, false},
        {"example.test", false, false},
        {"127.0.0.2", false, false},
        {"evil.example", false, false},
        {"localhost.evil.example:80", false, false},
        {"192.168.1.20:8737", false, true},
        {"192.168.1.20", false, true},
        {"192.168.1.2:8737", false, false},
        {std::nullopt, false, false},
    };
    for (const auto& c : cases) {
        // Each host runs through both settings, which shows that sharing adds one address and
        // still refuses near misses such as 192.168.1.2.
        EXPECT_EQ(guard::host_ok(c.host, std::nullopt), c.alone) << c.host.value_or("(none)");
        EXPECT_EQ(guard::host_ok(c.host, "192.168.1.20"), c.shared) << c.host.value_or("(none)");
    }
}

TEST(Guard, OriginIsAbsentOrOurOwnLoopbackOrigin) {
    struct Case {
        std::optional<std::string> origin;
        bool ok;
    } cases[] = {
        {std::nullopt, true},
        {"http://LOCALHOST:8737", true},
        {"http://127.0.0.1:8737", true},
        {"http://[::1]:8737", true},
        {"http://localhost:8737/", false},
        {"http://127.0.0.1:8738", false},
        {"http://192.168.1.20:8737", false},
        {"null", false},
        {"https://localhost:8737", false},
        {"http://localhost", false},
        {"", false},
    };
    // The port is fixed at 8737, so the row with 8738 fails on the port alone.
    for (const auto& c : cases) EXPECT_EQ(guard::origin_ok(c.origin, 8737), c.ok) << c.origin.value_or("(none)");
}
