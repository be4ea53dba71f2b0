// Careless and hostile clients against the real launcher: readers that stop reading, senders
// that trickle, and a folder swapped for a link while its files are being served.
#include "harness.hpp"

#include <cstdio>
#include <fstream>
#include <set>
#include <sys/stat.h>

using namespace harness;
namespace net = kestrum_sys::net;

namespace {

// Writes n as four bytes, most significant first, the form ID3v2.3 uses for frame sizes: 300
// becomes 0, 0, 1, 44. Zero bytes stay in the string.
std::string be32(std::uint32_t n) {
    return {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8), static_cast<char>(n)};
}

// An MP3 with an ID3v2.3 tag holding a picture and lyrics, both carrying the mark.
std::string tagged_mp3(const std::string& mark) {
    // The explicit length of 14 keeps the zero bytes, at which a plain C string would end. It
    // covers the encoding byte, the MIME type and its zero, picture type 3 and an empty
    // description; the JPEG start bytes follow.
    std::string apic = std::string("\0image/jpeg\0\x03\0", 14) + "\xFF\xD8\xFF" + mark + " picture";
    std::string uslt = std::string("\0eng\0", 5) + mark + " lyrics";
    std::string frames = "APIC" + be32(static_cast<std::uint32_t>(apic.size())) + std::string(2, '\0') + apic + "USLT" +
                         be32(static_cast<std::uint32_t>(uslt.size())) + std::string(2, '\0') + uslt;
    auto n = static_cast<std::uint32_t>(frames.size());
    // The tag header stores its size in seven bits per byte, unlike the frame sizes above: 300
    // becomes 0, 0, 2, 44. A plain big-endian number here would make a reader misjudge where the
    // tag ends.
    std::string size = {static_cast<char>((n >> 21) & 0x7F), static_cast<char>((n >> 14) & 0x7F),
                        static_cast<char>((n >> 7) & 0x7F), static_cast<char>(n & 0x7F)};
    return std::string("ID3\x03\0\0", 6) + size + frames + std::string(2000, '\0');
}

std::string cue(const std::string& mark) {
    return "FILE \"song.mp3\" MP3\n  TRACK 01 AUDIO\n    TITLE \"" + mark +
           " one\"\n    INDEX 01 00:00:00\n"
           "  TRACK 02 AUDIO\n    TITLE \"" +
           mark + " two\"\n    INDEX 01 00:10:00\n";
}

class HostileClients : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Short limits, so that stalled and trickling clients end within the test.
        ::setenv("KQ_WRITE_LIMIT_MS", "1000", 1);
        ::setenv("KQ_READ_LIMIT_MS", "1500", 1);
        stick = new Stick();
        stick->put("media/video/big.mp4", std::string(24 << 20, 'v'));
        stick->put("media/music/a.mp3", "song");
        launcher = new Launcher(stick->root);
        ::unsetenv("KQ_WRITE_LIMIT_MS");
        ::unsetenv("KQ_READ_LIMIT_MS");
    }
    static void TearDownTestSuite() {
        delete launcher;
        delete stick;
    }
    static inline Stick* stick = nullptr;
    static inline Launcher* launcher = nullptr;
};

// Whether the server at `port` still holds open (established, or closing only because the
// client closed) a connection from one of the client ports, as the system's table of IPv4
// connections shows it.
bool server_still_holds(std::uint16_t port, const std::set<std::uint16_t>& clients) {
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);
    while (std::getline(table, line)) {
        unsigned local_port = 0, remote_port = 0, state = 0;
        if (std::sscanf(line.c_str(), " %*u: %*8x:%x %*8x:%x %x", &local_port, &remote_port, &state) != 3) continue;
        // 01 established, 08 close-wait.
        if (local_port == port && clients.contains(static_cast<std::uint16_t>(remote_port)) &&
            (state == 0x01 || state == 0x08))
            return true;
    }
    return false;
}

}  // namespace

TEST_F(HostileClients, ClientsThatNeverReadEndAtTheWriteLimitAndOthersAreServed) {
    std::vector<net::Socket> stalled;
    for (int i = 0; i < 64; ++i) {
        auto s = net::connect("127.0.0.1", launcher->port, 2s);
        ASSERT_TRUE(s);
        ASSERT_TRUE(s->write_all(get_req("/media/video/big.mp4")));
        stalled.push_back(std::move(*s));
    }
    std::this_thread::sleep_for(300ms);
    auto t0 = std::chrono::steady_clock::now();
    auto a = parse(raw(launcher->port, get_req("/media/music/a.mp3"), 20s));
    EXPECT_EQ(a.body, "song");
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 8s);
    // The normal answer came as soon as the first stalled one was cut off; the others stalled
    // at about the same time, and reading one before its limit ran out would let it go on.
    // So nothing is read until the system shows every one of them closed on the server's side.
    std::set<std::uint16_t> ports;
    for (auto& s : stalled) {
        auto at = s.local();
        ASSERT_TRUE(at);
        ports.insert(at->port);
    }
    auto give_up = std::chrono::steady_clock::now() + 60s;
    while (server_still_holds(launcher->port, ports)) {
        ASSERT_LT(std::chrono::steady_clock::now(), give_up) << "stalled answers never cut off";
        std::this_thread::sleep_for(50ms);
    }
    // Every stalled answer was cut off: reading it now finds its end well short of the file.
    for (auto& s : stalled) {
        s.set_read_timeout(3s);
        std::size_t got = 0;
        char buf[65536];
        bool ended = false;
        while (true) {
            auto n = s.read_some(std::span<char>(buf, sizeof buf));
            if (!n || *n == 0) {
                ended = n.has_value() || n.error().find("timed out") == std::string::npos;
                break;
            }
            got += *n;
        }
        EXPECT_TRUE(ended);
        EXPECT_LT(got, std::size_t{24} << 20);
    }
}

TEST_F(HostileClients, TwoHundredSlowSendersLeaveRequestsServed) {
    std::atomic<bool> stop{false};
    std::thread attack([&] {
        std::vector<net::Socket> slow(200);
        while (!stop) {
            for (auto& s : slow) {
                if (stop) break;
                if (s.valid()) {
                    // An answer or an end from the server: it cut us off; come back at once.
                    if (answered_or_closed(s))
                        s.close();
                    else if (!s.write_all("a"))
                        s.close();
                }
                if (!s.valid()) {
                    if (auto c = net::connect("127.0.0.1", launcher->port, 200ms)) {
                        s = std::move(*c);
                        (void)s.write_all("GET /api/state HTTP/1.1\r\nX-Slow: ");
                    }
                }
            }
            std::this_thread::sleep_for(500ms);
        }
    });
    // The crowd is called off whatever happens below.
    struct Join {
        std::atomic<bool>& stop;
        std::thread& t;
        ~Join() {
            stop = true;
            t.join();
        }
    } join{stop, attack};
    std::this_thread::sleep_for(1s);
    int served = 0;
    for (int i = 0; i < 2; ++i)
        if (parse(raw(launcher->port, get_req("/media/music/a.mp3"), 20s)).body == "song") ++served;
    EXPECT_EQ(served, 2);
}

// While a folder is swapped for a link to the outside and back, as fast as can be, every
// route answers from the folder that passed the checks or not at all.
TEST_F(HostileClients, AFolderSwappedForALinkNeverServesAnOutsideByte) {
    Stick race;
    kestrum_test::Tree outside_tree;
    auto outside = outside_tree.root();
    for (auto [dir, mark] :
         {std::pair{race.root / "media/music/d", std::string("INSIDE")}, std::pair{outside, std::string("OUTSIDE")}}) {
        stdfs::create_directories(dir);
        std::ofstream(dir / "song.mp3", std::ios::binary) << tagged_mp3(mark);
        std::ofstream(dir / "song.cue") << cue(mark);
        std::ofstream(dir / "song.srt") << "1\n00:00:01,000 --> 00:00:02,000\n" + mark + " subtitle\n";
    }
    Launcher l(race.root);
    ASSERT_NE(l.port, 0);
    const auto d = race.root / "media/music/d";
    const auto kept = race.root / "media/music/kept";
    std::atomic<bool> stop{false};
    std::thread swapper([&] {
        while (!stop) {
            if (std::rename(d.c_str(), kept.c_str()) != 0) continue;
            ::symlink(outside.c_str(), d.c_str());
            std::this_thread::sleep_for(500us);
            ::unlink(d.c_str());
            std::rename(kept.c_str(), d.c_str());
            std::this_thread::sleep_for(500us);
        }
    });
    const std::vector<std::string> routes = {"/cover/media/music/d/song.mp3", "/sub/media/music/d/song.srt",
                                             "/sub/media/music/d/song.mp3", "/chapters/media/music/d/song.mp3",
                                             "/media/music/d/song.srt"};
    std::atomic<int> inside{0}, leaked{0};
    std::vector<std::thread> clients;
    for (int t = 0; t < 8; ++t)
        clients.emplace_back([&, t] {
            auto until = std::chrono::steady_clock::now() + 3s;
            for (std::size_t i = static_cast<std::size_t>(t); std::chrono::steady_clock::now() < until; ++i) {
                auto got = raw(l.port, get_req(routes[i % routes.size()]), 5s);
                if (got.find("OUTSIDE") != std::string::npos) ++leaked;
                if (got.find("INSIDE") != std::string::npos) ++inside;
            }
        });
    for (auto& c : clients) c.join();
    stop = true;
    swapper.join();
    EXPECT_EQ(leaked.load(), 0);
    EXPECT_GT(inside.load(), 0);
    stdfs::remove_all(outside);
}
