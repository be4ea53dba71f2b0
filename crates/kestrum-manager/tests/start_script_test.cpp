// A packed source started the way a user starts a stick: through "Start (Linux).sh".
#include <gtest/gtest.h>

#include "kestrum_test/tree.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <set>
#include <thread>

#include "kestrum_manager/prepare/pack.hpp"
#include "kestrum_manager/prepare/preset.hpp"
#include "kestrum_sys/fs.hpp"
#include "kestrum_sys/proc.hpp"
#include "mounts.hpp"

using namespace kestrum_manager;
namespace stdfs = std::filesystem;
namespace sysfs = kestrum_sys::fs;

namespace {

const stdfs::path launcher_dir = stdfs::path(KESTRUM_BINARY_DIR) / "crates" / "kestrum-launcher";

// Puts the text in single quotes for the shell. A quote inside closes the string, adds an escaped
// quote and opens it again: it's becomes 'it'\''s'.
std::string sh_quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Every "rel" value of a library JSON text: the tracks, subtitles, images and documents.
std::multiset<std::string> rels(const std::string& json) {
    std::multiset<std::string> out;
    // Takes an escaped pair as one unit, so \" inside a value does not end it. Values stay escaped
    // as found, so two texts match only if they escape alike.
    static const std::regex rel("\"rel\":\"((?:[^\"\\\\]|\\\\.)*)\"");
    for (auto it = std::sregex_iterator(json.begin(), json.end(), rel); it != std::sregex_iterator(); ++it)
        out.insert((*it)[1]);
    return out;
}

class StartScript : public ::testing::Test {
protected:
    void SetUp() override {
        if (!stdfs::is_regular_file(launcher_dir / "kestrum-launcher"))
            GTEST_SKIP() << "build the kestrum-launcher target first";
        dir_ = tree_.root();
        src_ = dir_ / "src";
        stdfs::create_directories(dir_ / "tmp");
        stdfs::create_directories(src_);
        // Packing writes into the source folder, so it works on a copy of the test data.
        stdfs::copy(stdfs::path(KESTRUM_TEST_DATA) / "pack" / "media", src_ / "media", stdfs::copy_options::recursive);
        // The unnamed stream closes at the end of the statement, so the file is complete before
        // the packing reads it.
        std::ofstream(src_ / "kestrum.toml") << *preset::toml("general", "Car");
        auto packed = pack::pack(src_, launcher_dir, {});
        ASSERT_TRUE(packed) << packed.error();
    }
    void TearDown() override { stop(); }

    void stop() {
        // Also covers a test skipped in SetUp, where nothing was started.
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        // The process was started by a shell that has since ended, so it is no child of this one
        // and cannot be waited for. Signal 0 asks whether it still exists, for up to 100 times 20
        // ms, about 2 seconds.
        for (int i = 0; i < 100 && kill(pid_, 0) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        pid_ = -1;
    }

    // Starts the script in the background from the given stick root and gives the address
    // the launcher printed.
    std::string start(const stdfs::path& root) {
        auto log = dir_ / "log", pid = dir_ / "pid";
        // Port 0 leaves the choice of a free port to the system, so the address has to be read
        // from the log. The pid goes through a file because the shell that knows it ends at once.
        auto cmd = "cd " + sh_quote(root.string()) + " && TMPDIR=" + sh_quote((dir_ / "tmp").string()) +
                   " sh 'Start (Linux).sh' --no-open --port 0 >" + sh_quote(log.string()) +
                   " 2>&1 </dev/null & echo $! >" + sh_quote(pid.string());
        auto r = kestrum_sys::proc::run("sh", {"-c", cmd});
        if (!r || r->exit_code != 0) return {};
        pid_ = std::stoi(sysfs::read_file(pid).value_or("0"));
        // The closing slash is part of the match, so a port number that is half written to the log
        // is not taken.
        static const std::regex addr("http://127\\.0\\.0\\.1:[0-9]+/");
        for (int i = 0; i < 300; ++i) {
            auto text = sysfs::read_file(log).value_or("");
            std::smatch m;
            if (std::regex_search(text, m, addr)) return m.str();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ADD_FAILURE() << "no address: " << sysfs::read_file(log).value_or("");
        return {};
    }

    std::string get(const std::string& url) {
        kestrum_sys::proc::Options o;
        o.timeout = std::chrono::seconds(20);
        // With -f curl fails on an HTTP error, so an error page comes back as an empty string and
        // not as content.
        auto r = kestrum_sys::proc::run("curl", {"-sf", "--max-time", "15", url}, o);
        return r && r->exit_code == 0 ? r->out : std::string();
    }

    // /api/library once the scanner thread has filled it.
    std::string library(const std::string& base) {
        for (int i = 0; i < 200; ++i) {
            auto body = get(base + "api/library");
            // An empty artist list does not count as filled, so a source without artists would end
            // in an empty answer after 200 tries.
            if (body.find("\"artists\":[{") != std::string::npos) return body;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return {};
    }

    kestrum_test::Tree tree_;
    stdfs::path dir_, src_;
    pid_t pid_ = -1;
};

}  // namespace

TEST_F(StartScript, ThePackedSourceServesTheSameLibraryAsLibraryJs) {
    auto base = start(src_);
    ASSERT_FALSE(base.empty());
    auto api = library(base);
    ASSERT_FALSE(api.empty());
    auto js = sysfs::read_file(src_ / "library.js").value_or("");
    EXPECT_EQ(rels(api), rels(js));
    // Two empty sets would be equal as well, so one known film must be present.
    EXPECT_NE(rels(api).count("media/video/Film/Trip/Trip.mkv"), 0u);
    EXPECT_NE(get(base).find("<html"), std::string::npos) << "the player page itself";
}

TEST_F(StartScript, RunsFromAFatStickWithoutExecuteBits) {
    kq_test::Mounted fat(kq_test::Mounted::Kind::fat32, dir_ / "fat", 80);
    if (!fat) GTEST_SKIP() << fat.why();
    // Remount without execute permission, as desktops mount FAT sticks.
    kestrum_sys::proc::run("fusermount", {"-u", fat.root().string()});
    // Mounts the same image again at the same place, so the copies below land on the stick itself.
    auto r =
        kestrum_sys::proc::run("fusefat", {"-o", "rw+,noexec", (dir_ / "fat" / "image").string(), fat.root().string()});
    ASSERT_TRUE(r && r->exit_code == 0);
    // cp, since the FAT driver refuses the permission calls of std::filesystem::copy.
    stdfs::create_directories(fat.root() / "media" / "music" / "Band");
    // No library.js is copied, and a single album stands for the media.
    for (const char* rel : {"kestrum.toml", "Start (Linux).sh", "launcher", "media/music/Band/Album"}) {
        auto c = kestrum_sys::proc::run("cp", {"-r", (src_ / rel).string(), (fat.root() / rel).string()});
        ASSERT_TRUE(c && c->exit_code == 0) << rel;
    }
    // If the launcher could be executed here, the test would not show that the script copes
    // without it.
    ASSERT_NE(access((fat.root() / "launcher" / "kestrum-launcher").c_str(), X_OK), 0) << "mounted noexec";

    auto base = start(fat.root());
    ASSERT_FALSE(base.empty());
    auto api = library(base);
    EXPECT_NE(api.find("media/music/Band/Album/01 Song.mp3"), std::string::npos) << api;
    // TearDown would be too late, because fat is destroyed when the test body ends.
    stop();  // before the stick is unmounted
}
