// Sharing on a real non-loopback address: the launcher runs in a network namespace of the
// test's own, joined by a veth pair to a second namespace that plays the phone.
#include "harness.hpp"

#include "kestrum_launcher/qr.hpp"

#include <iostream>

using namespace harness;
namespace proc = kestrum_sys::proc;

namespace {

bool sh(const std::string& cmd) {
    auto r = proc::run("sh", {"-c", cmd});
    return r && r->exit_code == 0;
}

// Two namespaces, server at 10.213.N.1 with a default route, phone at 10.213.N.2.
struct Net {
    std::string server, phone, ip, phone_dev, prefix;
    bool ok = false;
    explicit Net(bool route = true) {
        std::string id = std::to_string(::getpid()) + "-" + std::to_string(counter()++);
        server = "kqs-" + id;
        phone = "kqp-" + id;
        std::string n = std::to_string(::getpid() % 200 + 10);
        ip = "10.213." + n + ".1";
        std::string veth_s = "kvs" + id, veth_p = "kvp" + id;
        if (veth_s.size() > 15) veth_s = veth_s.substr(0, 15);
        if (veth_p.size() > 15) veth_p = veth_p.substr(0, 15);
        phone_dev = veth_p;
        prefix = "10.213." + n + ".";
        ok = sh("ip netns add " + server + " && ip netns add " + phone) &&
             sh("ip link add " + veth_s + " type veth peer name " + veth_p) &&
             sh("ip link set " + veth_s + " netns " + server + " && ip link set " + veth_p + " netns " + phone) &&
             sh("ip -n " + server + " link set lo up && ip -n " + phone + " link set lo up") &&
             sh("ip -n " + server + " addr add " + ip + "/24 dev " + veth_s + " && ip -n " + server + " link set " +
                veth_s + " up") &&
             sh("ip -n " + phone + " addr add 10.213." + n + ".2/24 dev " + veth_p + " && ip -n " + phone +
                " link set " + veth_p + " up");
        if (ok && route) ok = sh("ip -n " + server + " route add default via 10.213." + n + ".2");
    }
    ~Net() { sh("ip netns del " + server + " 2>/dev/null; ip netns del " + phone + " 2>/dev/null; true"); }
    std::vector<std::string> in_server() const { return {"ip", "netns", "exec", server}; }
    static std::atomic<int>& counter() {
        static std::atomic<int> c{0};
        return c;
    }
};

std::optional<std::string> decode_svg(const std::string& svg) {
    kestrum_test::Tree dir_tree;
    auto dir = dir_tree.root();
    std::ofstream(dir / "a.svg") << svg;
    auto png = proc::run("rsvg-convert", {"-w", "800", "-o", (dir / "a.png").string(), (dir / "a.svg").string()});
    auto r = proc::run("zbarimg", {"-q", "--raw", (dir / "a.png").string()});
    stdfs::remove_all(dir);
    if (!png || png->exit_code != 0 || !r || r->exit_code != 0) return std::nullopt;
    std::string out = r->out;
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

const std::vector<std::string> kq = {"-X", "POST", "-H", "X-Kq: 1"};

}  // namespace

TEST(Lan, SharesReadOnlyWithAQrCodeAndStops) {
    Net net;
    if (!net.ok) GTEST_SKIP() << "cannot make network namespaces here (needs root and ip netns)";
    Stick stick;
    stick.put("media/music/a.mp3", "song");
    kestrum_test::Tree runtime_tree;
    auto runtime = runtime_tree.root();
    // A request limit far past the test, so that the crowd below is not cut off meanwhile.
    ::setenv("KQ_READ_LIMIT_MS", "600000", 1);
    Launcher l({"--root", stick.root.string(), "--port", "0", "--no-open", "--lan"}, runtime, net.in_server());
    ::unsetenv("KQ_READ_LIMIT_MS");
    ASSERT_NE(l.port, 0) << l.output();
    std::string url = "http://" + net.ip + ":" + std::to_string(l.port) + "/";
    // The loopback port was free on the shared address too, so the share uses the same number.
    EXPECT_TRUE(l.read_until("LAN: open " + url + " on a phone or TV on this network", 5s)) << l.output();

    // The phone reaches the library and the media, and may not give commands.
    auto state = curl(url + "api/state", {}, net.phone);
    EXPECT_EQ(state.status, 200);
    EXPECT_NE(state.body.find("\"lan\":\"" + url + "\""), std::string::npos) << state.body;
    EXPECT_EQ(curl(url + "media/music/a.mp3", {}, net.phone).body, "song");
    auto off_from_phone = curl(url + "api/lan/off", kq, net.phone);
    EXPECT_EQ(off_from_phone.status, 403);
    EXPECT_EQ(off_from_phone.body, "only this computer can do that");
    EXPECT_EQ(curl(url + "api/quit", kq, net.phone).status, 403);

    // On this computer: the address and its QR code agree.
    std::string local = l.url();
    auto lan = curl(local + "api/lan", {}, net.server);
    EXPECT_EQ(lan.status, 200);
    EXPECT_EQ(lan.body, url);
    auto svg = curl(local + "api/lan.svg?1", {}, net.server);
    EXPECT_EQ(svg.h("content-type"), "image/svg+xml");
    if (sh("command -v rsvg-convert && command -v zbarimg"))
        EXPECT_EQ(decode_svg(svg.body), lan.body);
    else
        std::cout << "rsvg-convert or zbarimg missing: the QR code is not decoded\n";
    EXPECT_EQ(svg.body, kestrum_launcher::qr::svg(url));
    // The shared address passes the Host guard on the loopback listener while shared.
    EXPECT_EQ(curl(local + "api/state", {"-H", "Host: " + net.ip + ":1"}, net.server).status, 200);

    // Connections that never finish a head hold no worker on either listener: with 64 silent
    // and 200 trickling ones on the loopback listener, it and the share still answer, and the
    // crowd is still open.
    std::string port = std::to_string(l.port);
    std::string crowd =
        "import socket\n"
        "crowd = [socket.create_connection(('127.0.0.1', " +
        port +
        ")) for _ in range(264)]\n"
        "for c in crowd[64:]: c.sendall(b'GET /api/state HTTP/1.1\\r\\nX-Slow: ')\n"
        "def ask(ip):\n"
        "  s = socket.create_connection((ip, " +
        port +
        "))\n"
        "  s.sendall(b'GET /api/state HTTP/1.1\\r\\nHost: ' + ip.encode() + b'\\r\\n\\r\\n')\n"
        "  s.settimeout(30)\n"
        "  got = b''\n"
        "  while b'\\r\\n' not in got:\n"
        "    b = s.recv(100)\n"
        "    if not b: break\n"
        "    got += b\n"
        "  return got.split(b'\\r\\n')[0].decode()\n"
        "print('loopback ' + ask('127.0.0.1'))\n"
        "print('shared ' + ask('" +
        net.ip +
        "'))\n"
        "still = 0\n"
        "for c in crowd:\n"
        "  c.settimeout(0.01)\n"
        "  try:\n    c.recv(1)\n  except socket.timeout:\n    still += 1\n"
        "print('still open', still)\n";
    auto crowded = proc::run("ip", {"netns", "exec", net.server, "python3", "-c", crowd});
    ASSERT_TRUE(crowded);
    EXPECT_EQ(crowded->out, "loopback HTTP/1.1 200 OK\nshared HTTP/1.1 200 OK\nstill open 264\n") << crowded->err;

    // Switching on again on the same network keeps the share.
    auto again = curl(local + "api/lan/on", kq, net.server);
    EXPECT_EQ(again.status, 200);
    EXPECT_NE(again.body.find("\"lan\":\"" + url + "\""), std::string::npos) << again.body;
    EXPECT_EQ(curl(local + "api/lan.svg", {}, net.server).body, svg.body);

    auto off = curl(local + "api/lan/off", kq, net.server);
    EXPECT_EQ(off.status, 200);
    EXPECT_NE(off.body.find("\"lan\":null"), std::string::npos);
    EXPECT_EQ(curl(url + "api/state", {"--max-time", "3"}, net.phone).status, 0);  // refused: no listener
    auto host = curl(local + "api/state", {"-H", "Host: " + net.ip + ":1"}, net.server);
    EXPECT_EQ(host.status, 403);
    EXPECT_EQ(host.body, "unknown host");
    EXPECT_EQ(curl(local + "api/lan", {}, net.server).status, 404);

    // And on again from the page.
    auto on = curl(local + "api/lan/on", kq, net.server);
    EXPECT_EQ(on.status, 200);
    EXPECT_NE(on.body.find("\"lan\":\"http://" + net.ip + ":"), std::string::npos) << on.body;
    EXPECT_EQ(curl(curl(local + "api/lan", {}, net.server).body + "media/music/a.mp3", {}, net.phone).body, "song");
    stdfs::remove_all(runtime);
}

TEST(Lan, NoNetworkMeansNoShare) {
    Net net(false);
    if (!net.ok) GTEST_SKIP() << "cannot make network namespaces here (needs root and ip netns)";
    Stick stick;
    kestrum_test::Tree runtime_tree;
    auto runtime = runtime_tree.root();
    Launcher l({"--root", stick.root.string(), "--port", "0", "--no-open", "--lan"}, runtime, net.in_server());
    ASSERT_NE(l.port, 0) << l.output();
    EXPECT_TRUE(l.read_until("LAN: no network address found, sharing stays off", 5s)) << l.output();
    auto on = curl(l.url() + "api/lan/on", kq, net.server);
    EXPECT_EQ(on.status, 503);
    EXPECT_EQ(on.body, "no network found on this computer");
    stdfs::remove_all(runtime);
}

TEST(Lan, NoLoopbackMeansExitCodeOne) {
    std::string ns = "kqn-" + std::to_string(::getpid());
    if (!sh("ip netns add " + ns)) GTEST_SKIP() << "cannot make network namespaces here (needs root and ip netns)";
    Stick stick;
    // Without the loopback address, 127.0.0.1 cannot be bound on any port.
    bool ready = sh("ip -n " + ns + " link set lo up && ip -n " + ns + " addr del 127.0.0.1/8 dev lo");
    auto r = proc::run("sh", {"-c", "ip netns exec " + ns + " \"$0\" --root \"$1\" --no-open 2>&1",
                              launcher_exe().string(), stick.root.string()});
    sh("ip netns del " + ns);
    ASSERT_TRUE(ready);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->exit_code, 1);
    EXPECT_TRUE(r->out.starts_with("cannot listen on 127.0.0.1: ")) << r->out;
    EXPECT_EQ(std::count(r->out.begin(), r->out.end(), '\n'), 1) << r->out;
}

// One device cannot take the share from the others: a phone that holds every worker it can
// with answers it never reads gets a quarter of them, the rest of its requests are closed
// unanswered, and a second device on the network is still answered at once.
TEST(Lan, OnePeerAddressHoldsOnlyItsShareOfTheSharingListener) {
    Net net;
    if (!net.ok) GTEST_SKIP() << "cannot make network namespaces here (needs root and ip netns)";
    ASSERT_TRUE(sh("ip -n " + net.phone + " addr add " + net.prefix + "3/24 dev " + net.phone_dev));
    Stick stick;
    stick.put("media/music/a.mp3", "song");
    stick.put("media/video/big.mp4", std::string(32 << 20, 'v'));
    kestrum_test::Tree runtime_tree;
    auto runtime = runtime_tree.root();
    Launcher l({"--root", stick.root.string(), "--port", "0", "--no-open", "--lan"}, runtime, net.in_server());
    ASSERT_NE(l.port, 0) << l.output();
    ASSERT_TRUE(l.read_until("LAN: open http://" + net.ip, 5s)) << l.output();
    std::string port = std::to_string(l.port);
    std::string crowd =
        "import socket, time\n"
        "hog = []\n"
        "for _ in range(64):\n"
        "  s = socket.socket()\n"
        "  s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)\n"
        "  s.bind(('" +
        net.prefix +
        "2', 0))\n"
        "  s.connect(('" +
        net.ip + "', " + port +
        "))\n"
        "  s.sendall(b'GET /media/video/big.mp4 HTTP/1.1\\r\\nHost: " +
        net.ip +
        "\\r\\n\\r\\n')\n"
        "  hog.append(s)\n"
        "closed = 0\n"
        "# Each one is soon either answered (its first byte comes) or closed.\n"
        "for s in hog:\n"
        "  s.settimeout(20)\n"
        "  try:\n    closed += s.recv(1) == b''\n"
        "  except ConnectionResetError:\n    closed += 1\n"
        "print('closed', closed)\n"
        "t0 = time.time()\n"
        "o = socket.create_connection(('" +
        net.ip + "', " + port + "), source_address=('" + net.prefix +
        "3', 0))\n"
        "o.sendall(b'GET /media/music/a.mp3 HTTP/1.1\\r\\nHost: " +
        net.ip +
        "\\r\\n\\r\\n')\n"
        "o.settimeout(5)\n"
        "got = b''\n"
        "while True:\n"
        "  b = o.recv(4096)\n"
        "  if not b: break\n"
        "  got += b\n"
        "print('other', got.split(b'\\r\\n')[0].decode(), got.endswith(b'song'), time.time() - t0 < 2)\n";
    auto r = proc::run("ip", {"netns", "exec", net.phone, "python3", "-c", crowd});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->out, "closed 48\nother HTTP/1.1 200 OK True True\n") << r->err;
}
