// The command line, the stick root, the hint file and the hand-over to a running instance.
#include "harness.hpp"

#include "kestrum_launcher/ctl.hpp"
#include "kestrum_launcher/launcher.hpp"
#include "kestrum_sys/fs.hpp"

#include <sys/stat.h>

#include <atomic>
#include <thread>

using namespace harness;
namespace kl = kestrum_launcher;
namespace ctl = kestrum_launcher::ctl;

namespace {

struct Run {
    // Stays -1 if the shell itself could not be run, which no expected exit code matches.
    int code = -1;
    std::string out;
    std::string err;
};

// The program with the arguments; standard output and error apart.
Run run(const std::vector<std::string>& args) {
    kestrum_test::Tree dir_tree;
    auto dir = dir_tree.root();
    // With sh -c the word after the script becomes $0, here the launcher's path, and the rest
    // become "$@", so an empty or odd argument arrives unchanged. Only stderr goes to a file;
    // stdout is left for proc::run to collect.
    std::vector<std::string> sh = {"-c", "\"$0\" \"$@\" 2>\"" + (dir / "err").string() + "\"", launcher_exe().string()};
    for (auto& a : args) sh.push_back(a);
    auto r = kestrum_sys::proc::run("sh", sh);
    Run out;
    if (r) {
        out.code = r->exit_code;
        out.out = r->out;
    }
    std::ifstream in(dir / "err");
    out.err = std::string(std::istreambuf_iterator<char>(in), {});
    stdfs::remove_all(dir);
    return out;
}

}  // namespace

// The version flag counts only as args[0]. There it wins before anything else is parsed, so the
// bogus second argument draws no error; after --no-open it is an unknown argument with exit code
// 2.
TEST(CommandLine, VersionOnlyAsFirstArgument) {
    for (auto args : std::vector<std::vector<std::string>>{{"--version"}, {"-V"}, {"--version", "--bogus"}}) {
        auto r = run(args);
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(r.out, "kestrum-launcher 0.1.0\n");
        EXPECT_EQ(r.err, "");
    }
    auto late = run({"--no-open", "-V"});
    EXPECT_EQ(late.code, 2);
    EXPECT_EQ(late.err, "unknown argument -V\n" + kl::usage() + "\n");
    EXPECT_EQ(late.out, "");
}

TEST(CommandLine, UsageAndMessages) {
    auto h = run({"-h"});
    EXPECT_EQ(h.code, 2);
    EXPECT_EQ(h.err, kl::usage() + "\n");
    EXPECT_EQ(h.out, "");
    // The usage text has six lines joined by five newlines; main adds the sixth.
    EXPECT_EQ(std::count(h.err.begin(), h.err.end(), '\n'), 6);
    EXPECT_TRUE(h.err.starts_with("usage: kestrum-launcher [--root DIR] [--port N] [--lan] [--no-open]\n  --root DIR"));
    EXPECT_EQ(run({"--help"}).err, h.err);
    // 65536 is one past the largest port, and a sole "--port" has no value to read; each case must
    // give the same message.
    for (auto args : std::vector<std::vector<std::string>>{{"--port", "65536"},
                                                           {"--port", "-1"},
                                                           {"--port", ""},
                                                           {"--port", "80a"},
                                                           {"--port"},
                                                           {"--port", "+"},
                                                           {"--port", "-"}}) {
        auto r = run(args);
        EXPECT_EQ(r.code, 2);
        EXPECT_EQ(r.err, "--port needs a number\n");
    }
    auto root = run({"--root"});
    EXPECT_EQ(root.code, 2);
    EXPECT_EQ(root.err, "--root needs a folder\n");
    // One path does not exist and the other is normally a regular file. Both are turned away
    // before a port is bound, so no server is left running.
    for (std::string missing : {"/nonexistent-kq-root", "/etc/hostname"}) {
        auto r = run({"--root", missing, "--no-open", "--port", "0"});
        EXPECT_EQ(r.code, 2);
        EXPECT_EQ(r.err, "--root needs a folder; " + missing + " is not one\n");
        EXPECT_EQ(r.out, "");
    }
    // Options take their value as the next argument, so the joined form is unknown as a whole.
    auto unknown = run({"--root=x"});
    EXPECT_EQ(unknown.err, "unknown argument --root=x\n" + kl::usage() + "\n");
}

TEST(CommandLine, ParsedOptions) {
    // Later values win: port 8080 gives way to 0 and root "a" to "b". The plus sign is accepted.
    auto o = kl::parse_args({"--port", "+8080", "--lan", "--root", "a", "--root", "b", "--no-open", "--port", "0"});
    ASSERT_TRUE(o);
    EXPECT_EQ(o->port, 0);
    EXPECT_TRUE(o->lan);
    EXPECT_FALSE(o->open);
    EXPECT_EQ(o->root, stdfs::path("b"));
    auto d = kl::parse_args({});
    ASSERT_TRUE(d);
    EXPECT_EQ(d->port, 8737);
    EXPECT_TRUE(d->open);
    EXPECT_FALSE(d->root);
    EXPECT_EQ(kl::parse_args({"--port", "65535"})->port, 65535);
}

// The folder name must be "launcher" as a whole, in any letter case: "launchers" and "bin" are
// served themselves. With no program path, or a bare file name, the root is the current folder.
TEST(Root, FromWhereTheProgramLies) {
    EXPECT_EQ(kl::default_root(stdfs::path("/s/LAUNCHER/kestrum-launcher")), stdfs::path("/s"));
    EXPECT_EQ(kl::default_root(stdfs::path("/s/Launcher/kestrum-launcher")), stdfs::path("/s"));
    EXPECT_EQ(kl::default_root(stdfs::path("/s/bin/kestrum-launcher")), stdfs::path("/s/bin"));
    EXPECT_EQ(kl::default_root(stdfs::path("/s/launchers/kestrum-launcher")), stdfs::path("/s/launchers"));
    EXPECT_EQ(kl::default_root(std::nullopt), stdfs::path("."));
    EXPECT_EQ(kl::default_root(stdfs::path("kestrum-launcher")), stdfs::path("."));
}

TEST(Root, ProgramInALauncherFolderServesItsParent) {
    Stick stick;
    stick.put("media/music/a.mp3", "abc");
    stdfs::create_directories(stick.root / "LAUNCHER");
    // A real copy, not a link, so that the path the program finds for itself lies inside the
    // stick.
    stdfs::copy_file(launcher_exe(), stick.root / "LAUNCHER/kestrum-launcher");
    kestrum_test::Tree runtime_tree;
    auto runtime = runtime_tree.root();
    // The copy runs without --root, so its own path decides the root.
    kestrum_test::Tree dir_tree;
    auto dir = dir_tree.root();
    // The shell puts the launcher in the background and prints its process id with $!, the only
    // text on the shell's stdout. The launcher's own output goes to a file, which is polled for
    // the banner.
    std::string cmd = "XDG_RUNTIME_DIR='" + runtime.string() + "' '" +
                      (stick.root / "LAUNCHER/kestrum-launcher").string() + "' --port 0 --no-open > '" +
                      (dir / "out").string() + "' 2>&1 & echo $!";
    auto r = kestrum_sys::proc::run("sh", {"-c", cmd});
    ASSERT_TRUE(r);
    pid_t pid = std::stoi(r->out);
    std::string out;
    // Up to 200 rounds of 50 ms, so about ten seconds for the banner to appear.
    for (int i = 0; i < 200 && out.find(" · open ") == std::string::npos; ++i) {
        std::this_thread::sleep_for(50ms);
        std::ifstream in(dir / "out");
        out = std::string(std::istreambuf_iterator<char>(in), {});
    }
    auto at = out.find("127.0.0.1:");
    ASSERT_NE(at, std::string::npos) << out;
    int port = std::stoi(out.substr(at + 10));
    auto a = curl("http://127.0.0.1:" + std::to_string(port) + "/media/music/a.mp3");
    EXPECT_EQ(a.body, "abc");
    ::kill(pid, SIGKILL);
    stdfs::remove_all(dir);
    stdfs::remove_all(runtime);
}

TEST(Instance, RootIdIsCanonical) {
    Stick stick;
    auto rel = stdfs::relative(stick.root, stdfs::current_path());
    // The same folder spelled in three ways must give one id, or a second start from another
    // directory would not recognise the first.
    EXPECT_EQ(ctl::root_id(stick.root), ctl::root_id(rel));
    EXPECT_EQ(ctl::root_id(stick.root), ctl::root_id(stick.root / "."));
    EXPECT_EQ(ctl::root_id(stick.root).size(), 16u);
    EXPECT_NE(ctl::root_id(stick.root), ctl::root_id(stick.root / "media-missing"));
    // Not canonicalisable: the text itself is hashed.
    EXPECT_EQ(ctl::root_id("/no/such/kq"), ctl::root_id("/no/such/kq"));
    EXPECT_NE(ctl::root_id("/no/such/kq"), ctl::root_id("/no/such/kq/"));
}

TEST(Instance, PortTexts) {
    EXPECT_EQ(ctl::parse_port("8737"), 8737);
    EXPECT_EQ(ctl::parse_port("+8080"), 8080);
    EXPECT_EQ(ctl::parse_port("0"), 0);
    EXPECT_EQ(ctl::parse_port("00065535"), std::nullopt);  // longer than any port
    for (const char* bad : {"", "+", "-1", "65536", "80a", " 80", "0x10", "99999"})
        EXPECT_EQ(ctl::parse_port(bad), std::nullopt) << bad;
}

TEST(Instance, BannerHintFileAndHandOver) {
    Stick stick;
    Launcher first(stick.root);
    ASSERT_NE(first.port, 0);
    auto hint = first.runtime() / ("kestrum-" + ctl::root_id(stick.root) + ".port");
    std::ifstream in(hint);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text, std::to_string(first.port));
    struct ::stat st;
    ASSERT_EQ(::stat(hint.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(first.output().starts_with("kestrum 0.1.0 · open " + first.url() + "\n"));

    // The second start finds the first through the hint file (its wanted port is 0).
    auto before = stdfs::last_write_time(hint);
    // Port 1 is not where the first instance listens, so only the hint can lead to it.
    Launcher second({"--root", stick.root.string(), "--no-open", "--port", "1"}, first.runtime());
    EXPECT_EQ(second.wait_exit(10s), 0);
    EXPECT_EQ(second.output(), "already running for " + stick.root.string() + " · open " + first.url() + "\n");
    // The hand-over ends before write_hint is reached, so the file keeps its time.
    EXPECT_EQ(stdfs::last_write_time(hint), before);

    // A hint with a newline and a plus sign still leads there; letters do not.
    ::setenv("XDG_RUNTIME_DIR", first.runtime().c_str(), 1);
    // The test process itself looks up the hint here, which is why its own XDG_RUNTIME_DIR was set
    // to the launcher's.
    EXPECT_EQ(ctl::hint_file(ctl::root_id(stick.root)), std::optional(hint));
    kestrum_sys::fs::write_private(hint, "+" + std::to_string(first.port) + "\n");
    EXPECT_EQ(ctl::running(1, ctl::root_id(stick.root)), first.port);
    kestrum_sys::fs::write_private(hint, "port");
    // The first instance still runs, but port 1 gives no answer and the text names no port, so
    // nothing is found.
    EXPECT_EQ(ctl::running(1, ctl::root_id(stick.root)), std::nullopt);
    // Another root's id is not this instance.
    EXPECT_FALSE(ctl::answers(first.port, "0000000000000000"));
    EXPECT_TRUE(ctl::answers(first.port, ctl::root_id(stick.root)));
}

// Each of these once held the start-up for a long time or handed over to a stranger's
// server; now each leaves the launcher starting on its own within seconds.
TEST(Instance, APipeAtTheHintPathDoesNotHoldTheStart) {
    Stick stick;
    kestrum_test::Tree runtime_tree;
    auto runtime = runtime_tree.root();
    auto hint = runtime / ("kestrum-" + ctl::root_id(stick.root) + ".port");
    // Opening a fifo for reading blocks by default until someone opens it for writing. Nobody does
    // here, so a plain open of the hint would hang the start.
    ASSERT_EQ(::mkfifo(hint.c_str(), 0600), 0);
    auto t0 = std::chrono::steady_clock::now();
    Launcher l({"--root", stick.root.string(), "--port", "0", "--no-open"}, runtime);
    auto banner = l.read_until(" · open http://127.0.0.1:", 20s);
    EXPECT_TRUE(banner) << l.output();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
    EXPECT_EQ(kestrum_sys::fs::lstat(hint)->type, kestrum_sys::fs::Type::other);  // left as it was
    stdfs::remove_all(runtime);
}

TEST(Instance, APeerTricklingOnTheWantedPortCostsOneShortProbe) {
    auto trick = kestrum_sys::net::Listener::bind("127.0.0.1", 0);
    ASSERT_TRUE(trick);
    std::atomic<bool> done{false};
    // The peer takes one connection, the launcher's probe, and sends a single byte about every 1.5
    // s (15 sleeps of 100 ms). A time limit that restarts with each byte would never run out, so
    // the probe needs one for the whole exchange.
    std::thread peer([&] {
        auto c = trick->accept();
        while (c && !done) {
            if (!c->write_all("H")) break;
            for (int i = 0; i < 15 && !done; ++i) std::this_thread::sleep_for(100ms);
        }
    });
    Stick stick;
    auto t0 = std::chrono::steady_clock::now();
    Launcher l(stick.root, {"--port", std::to_string(trick->port())});
    auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_NE(l.port, 0) << l.output();
    // The peer's listener still holds the wanted port, so the launcher must have fallen back to a
    // free one.
    EXPECT_NE(l.port, trick->port());
    EXPECT_LT(took, 8s);
    // done has to be set before the join, or a peer still sending would not leave its loop.
    done = true;
    peer.join();
}

TEST(Instance, AnotherUsersHintFileIsNotFollowed) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a file to another user";
    Stick stick;
    Launcher first(stick.root);
    ASSERT_NE(first.port, 0);
    auto hint = first.runtime() / ("kestrum-" + ctl::root_id(stick.root) + ".port");
    ASSERT_EQ(::chown(hint.c_str(), 65534, 65534), 0);
    // Told by someone else's file where "the" instance runs, the second one starts its own.
    Launcher second(stick.root, {}, first.runtime());
    EXPECT_NE(second.port, 0) << second.output();
    EXPECT_NE(second.port, first.port);
    EXPECT_EQ(second.output().find("already running"), std::string::npos) << second.output();
    // The same file, our own again, is followed.
    ASSERT_EQ(::chown(hint.c_str(), 0, 0), 0);
    // The second start may have written its own port here, so the first one's is put back.
    kestrum_sys::fs::write_private(hint, std::to_string(first.port));
    Launcher third({"--root", stick.root.string(), "--no-open", "--port", "1"}, first.runtime());
    EXPECT_EQ(third.wait_exit(10s), 0);
    EXPECT_NE(third.output().find("already running"), std::string::npos) << third.output();
}

TEST(Instance, TakenPortFallsBackToAFreeOne) {
    // Held open until the test ends, never accepting, so the port stays taken and a probe to it
    // gets no answer.
    auto busy = kestrum_sys::net::Listener::bind("127.0.0.1", 0);
    ASSERT_TRUE(busy);
    Stick stick;
    Launcher l(stick.root, {"--port", std::to_string(busy->port())});
    EXPECT_NE(l.port, 0);
    EXPECT_NE(l.port, busy->port());
    // The hint must hold the port actually bound; the one asked for would send the next start to
    // the wrong place.
    std::ifstream in(l.runtime() / ("kestrum-" + ctl::root_id(stick.root) + ".port"));
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text, std::to_string(l.port));
}

TEST(Instance, StateJsonTemplate) {
    // Checked only up to "seen", whose value is not pinned down here.
    auto s = ctl::state_json("0123456789abcdef", 8737, std::nullopt, true);
    EXPECT_TRUE(
        s.starts_with("{\"app\":\"kestrum\",\"root_id\":\"0123456789abcdef\",\"local\":\"http://127.0.0.1:8737/\","
                      "\"lan\":null,\"scanning\":true,\"seen\":"))
        << s;
    auto shared = ctl::state_json("0123456789abcdef", 1, std::string("http://10.1.2.3:1/"), false);
    EXPECT_NE(shared.find("\"lan\":\"http://10.1.2.3:1/\",\"scanning\":false,\"seen\":"), std::string::npos);
}
