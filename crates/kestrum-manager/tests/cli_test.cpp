/*
 * Tests the command line at two levels. The Parse and Usage tests call the parser and the usage
 * text directly and look at the parsed fields or the exact error. The Program tests start the real
 * executable on plain folders that play source and stick, then check the exit code, both output
 * streams and the files. The codes seen here are 0 for success, 1 when some files failed to copy
 * and 2 for refusals and usage errors, which also print the usage.
 */
#include "kestrum_manager/front/cli.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include "sticks.hpp"

namespace cli = kestrum_manager::cli;
namespace stdfs = std::filesystem;
using sticks::put;
using sticks::slurp;

namespace {

// A successful parse gives the word parsed, which matches no expected message, so a wrongly
// accepted command fails the comparison.
std::string error_of(const std::vector<std::string>& args) {
    auto r = cli::parse(args);
    return r ? std::string("parsed") : r.error();
}

TEST(Parse, FlagsAndValues) {
    // Flags and folders are mixed on purpose: folders are taken in order from between the flags,
    // the first as source and the rest as sticks.
    auto a = cli::parse({"apply", "--target-label", "--yes", "src", "--deep", "s1", "--target-label", "B", "--no-open",
                         "s2", "--port", "+8080", "--bin", "-x"});
    ASSERT_TRUE(a) << a.error();
    // A flag's value is the next argument whatever it looks like.
    EXPECT_EQ(a->labels, (std::vector<std::string>{"--yes", "B"}));
    // The word --yes was used up as a label, so it must not also count as consent to write.
    EXPECT_FALSE(a->yes);
    EXPECT_TRUE(a->deep);
    EXPECT_FALSE(a->open);
    EXPECT_EQ(a->port, 8080);
    EXPECT_EQ(a->bin, "-x");
    auto& p = std::get<cli::Plan>(a->cmd);
    EXPECT_TRUE(p.apply);
    EXPECT_EQ(p.source, "src");
    EXPECT_EQ(p.sticks, (std::vector<stdfs::path>{"s1", "s2"}));

    // No arguments at all means the ui command with its defaults.
    auto d = cli::parse({});
    ASSERT_TRUE(d);
    EXPECT_TRUE(std::holds_alternative<cli::Ui>(d->cmd));
    EXPECT_EQ(d->preset, "general");
    EXPECT_TRUE(d->open);
    EXPECT_TRUE(d->labels.empty());

    // A value flag at the very end has no next argument. The preset then becomes empty instead of
    // keeping general, while a label flag adds nothing to the list.
    auto last = cli::parse({"new", "dir", "--preset"});
    ASSERT_TRUE(last);
    EXPECT_EQ(last->preset, "");
    auto nolabel = cli::parse({"plan", "a", "b", "--target-label"});
    ASSERT_TRUE(nolabel);
    EXPECT_TRUE(nolabel->labels.empty());
}

// Whatever is not a plain number from 1 to 65535, with one optional plus sign, comes out as 0. So
// 65536 must not wrap around, and 80a must not be read as 80.
TEST(Parse, PortValues) {
    struct Case {
        const char* v;
        std::uint16_t port;
    } cases[] = {{"8080", 8080}, {"+8080", 8080}, {"65535", 65535}, {"65536", 0}, {"-1", 0},   {"+", 0},
                 {"-", 0},       {"", 0},         {"80a", 0},       {" 80", 0},   {"++80", 0}, {"0", 0}};
    for (auto& c : cases) EXPECT_EQ(cli::port_value(c.v), c.port) << c.v;
    EXPECT_EQ(cli::parse({"--port"})->port, 0);
}

// Help wins over version in either order.
TEST(Parse, HelpAndVersion) {
    EXPECT_TRUE(std::holds_alternative<cli::Help>(cli::parse({"--version", "--help"})->cmd));
    EXPECT_TRUE(std::holds_alternative<cli::Help>(cli::parse({"--help", "-V"})->cmd));
    EXPECT_TRUE(std::holds_alternative<cli::Version>(cli::parse({"-V"})->cmd));
    // Positional words are ignored once help or version is asked, but flags are still read.
    EXPECT_TRUE(std::holds_alternative<cli::Help>(cli::parse({"nonsense", "-h"})->cmd));
    // An unknown flag is an error even after --help.
    EXPECT_EQ(error_of({"--help", "--frobnicate"}), "unknown flag --frobnicate");
    EXPECT_EQ(error_of({"--"}), "unknown flag --");
    // The lower-case -v is not a flag, so it is taken as a command word.
    EXPECT_EQ(error_of({"-v"}), "unknown command -v");
}

// Command words are case-sensitive, and each message names the command with the expected and given
// counts. An empty folder name gets a message of its own even when the count is right.
TEST(Parse, CommandWordsAndFolderCounts) {
    struct Case {
        std::vector<std::string> args;
        const char* error;
    } cases[] = {
        {{"ui", "x"}, "ui: too many folders (0 expected, 1 given)"},
        {{"detect", "x", "y"}, "detect: too many folders (0 expected, 2 given)"},
        {{"plan", "src"}, "plan: missing folder (at least one stick)"},
        {{"apply"}, "apply: missing folder (a source and at least one stick)"},
        {{"import", "from"}, "import: missing folder (2 expected, 1 given)"},
        {{"import", "a", "b", "c"}, "import: too many folders (2 expected, 3 given)"},
        {{"doctor"}, "doctor: missing folder (1 expected, 0 given)"},
        {{"new", "a", "b"}, "new: too many folders (1 expected, 2 given)"},
        {{"doctor", ""}, "doctor: an empty folder name; give its path (. for this folder)"},
        {{"import", "old", ""}, "import: an empty folder name; give its path (. for this folder)"},
        {{"apply", "src", "a", ""}, "apply: an empty folder name; give its path (. for this folder)"},
        {{"Plan", "a", "b"}, "unknown command Plan"},
        {{"PLAN", "a", "b"}, "unknown command PLAN"},
    };
    for (auto& c : cases) EXPECT_EQ(error_of(c.args), c.error);

    EXPECT_TRUE(std::holds_alternative<cli::Detect>(cli::parse({"detect"})->cmd));
    EXPECT_EQ(std::get<cli::Import>(cli::parse({"import", "old", "src"})->cmd).from, "old");
    EXPECT_EQ(std::get<cli::Enrich>(cli::parse({"enrich", "s"})->cmd).stick, "s");
    EXPECT_EQ(std::get<cli::Pack>(cli::parse({"pack", "p"})->cmd).source, "p");
    // plan and apply share one type and differ in this flag.
    EXPECT_FALSE(std::get<cli::Plan>(cli::parse({"plan", "a", "b", "c"})->cmd).apply);
}

TEST(Usage, LinesAsPrinted) {
    std::string u = cli::usage;
    EXPECT_TRUE(u.starts_with("usage:\n  kestrum-manager            (same as `ui`"));
    // 17 line breaks make 18 lines, because the text has no break at its end; the program adds
    // that one when it prints.
    EXPECT_EQ(std::count(u.begin(), u.end(), '\n'), 17);
    // The continuation line must line up with the description column, 37 spaces in.
    EXPECT_NE(u.find("\n" + std::string(37, ' ') + "only; Pack takes"), std::string::npos);
    EXPECT_TRUE(u.ends_with("online check passes."));
}

// The real program on plain folder sticks.
using sticks::Ran;

class Program : public sticks::Temp {
protected:
    // Gives back the exit code and both output streams. The working directory matters to pack,
    // which looks there when --bin is absent.
    Ran run(const std::vector<std::string>& args, const std::string& cwd = ".") { return sticks::manager(args, cwd); }
    // Three media files of 1500, 2097157 and 0 bytes come to 2098657 bytes, shown as 2.1 MB. The
    // two kestrum.toml files differ: the stick's has the label Car, the source's has no label.
    void SetUp() override {
        Temp::SetUp();
        src = (root / "src").string();
        stick = (root / "stick").string();
        put(root / "src/kestrum.toml", "name = \"Ours\"\n");
        put(root / "src/media/music/A/B/01 Song.mp3", sticks::noise(1500, 1));
        put(root / "src/media/music/A/B/cover.jpg", sticks::noise(2 * 1048576 + 5, 2));
        put(root / "src/media/docs/x.pdf", "");
        put(root / "stick/kestrum.toml", "label = \"Car\"\n");
    }
    // Kept as text because they serve both as arguments and as parts of expected messages.
    std::string src, stick;
    const std::vector<std::string> rels = {"media/docs/x.pdf", "media/music/A/B/01 Song.mp3",
                                           "media/music/A/B/cover.jpg"};
};

// Goes through the usual sequence: plan, apply, a deep plan that finds no difference, and an apply
// with nothing left to write.
TEST_F(Program, PlanApplyThenUnchanged) {
    auto p = run({"plan", src, stick});
    ASSERT_EQ(p.code, 0) << p.err;
    EXPECT_NE(p.out.find("== " + stick + "  label=Car  name=kestrum  free="), std::string::npos) << p.out;
    for (auto& rel : rels) EXPECT_NE(p.out.find("+ " + rel + "  ("), std::string::npos) << rel;
    // The one unchanged file is kestrum.toml, although its contents differ from the source's. That
    // is how a stick keeps its own label, which is checked again after the write.
    EXPECT_NE(p.out.find("3 to add, 0 to replace, 1 unchanged, 0 extra; 2.1 MB to write\n"), std::string::npos);

    auto a = run({"apply", src, stick, "--target-label", "Car", "--yes"});
    ASSERT_EQ(a.code, 0) << a.err;
    // apply prints the resolved path, while plan prints the stick as it was given.
    auto canon = stdfs::canonical(stick).string();
    EXPECT_NE(a.out.find(canon + ": copy media/docs/x.pdf\n"), std::string::npos) << a.out;
    EXPECT_NE(a.out.find(canon + ": copied 3 files, 2.1 MB; 0 failed\n"), std::string::npos) << a.out;
    EXPECT_TRUE(
        a.out.ends_with("done; replug the stick, then `plan --deep` reads back what landed (now it may be RAM)\n"));
    for (auto& rel : rels) EXPECT_TRUE(sticks::cmp(root / "src" / rel, root / "stick" / rel)) << rel;
    EXPECT_EQ(slurp(root / "stick/kestrum.toml"), "label = \"Car\"\n");

    auto again = run({"plan", src, stick, "--deep"});
    EXPECT_NE(again.out.find("0 to add, 0 to replace, 4 unchanged, 0 extra; 0 B to write\n"), std::string::npos);
    // With nothing to write, neither a label nor --yes is required.
    auto nothing = run({"apply", src, stick});
    EXPECT_EQ(nothing.code, 0);
    EXPECT_TRUE(nothing.out.ends_with("nothing to write\n")) << nothing.out;
}

TEST_F(Program, WrongOrMissingLabelWritesNothing) {
    // A wrong label, no label, and the right label without --yes: each must stop the write by
    // itself.
    for (auto args : {std::vector<std::string>{"apply", src, stick, "--target-label", "Bus", "--yes"},
                      std::vector<std::string>{"apply", src, stick, "--yes"},
                      std::vector<std::string>{"apply", src, stick, "--target-label", "Car"}}) {
        auto r = run(args);
        EXPECT_EQ(r.code, 2);
        EXPECT_NE(r.out.find("3 to add"), std::string::npos);  // the plans come first
        EXPECT_TRUE(r.err.find("\nusage:\n") != std::string::npos) << r.err;
        EXPECT_FALSE(stdfs::exists(root / "stick/media"));
    }
    // The message names the label found on the stick, so the user can see what to type.
    EXPECT_TRUE(run({"apply", src, stick, "--target-label", "Bus", "--yes"})
                    .err.starts_with(stick + ": label \"Car\" was not named (plan shows each stick's label=)\n"));
    EXPECT_TRUE(run({"apply", src, stick, "--target-label", "Car"}).err.starts_with("dry run: add --yes to write\n"));
}

TEST_F(Program, AFailedFileIsListedAndExitsOne) {
    // Where the stick wants a folder, it holds a file: both music files fail.
    put(root / "stick/media/music", "in the way");
    auto r = run({"apply", src, stick, "--target-label", "Car", "--yes"});
    EXPECT_EQ(r.code, 1);
    auto canon = stdfs::canonical(stick).string();
    // The one file copied is the empty x.pdf, hence 0 B.
    EXPECT_NE(r.out.find(canon + ": copied 1 files, 0 B; 2 failed\n"), std::string::npos) << r.out;
    EXPECT_TRUE(r.out.ends_with("\nnot finished: apply again to write the files that failed\n")) << r.out;
    EXPECT_NE(r.err.find(canon + ": failed media/music/A/B/01 Song.mp3: "), std::string::npos) << r.err;
    EXPECT_FALSE(stdfs::exists(root / "stick/media/music/A"));
    EXPECT_TRUE(sticks::cmp(root / "src/media/docs/x.pdf", root / "stick/media/docs/x.pdf"));
}

TEST_F(Program, AWrongFolderStopsBeforeAnythingIsPlanned) {
    put(root / "file", "x");
    auto gone = (root / "gone").string(), file = (root / "file").string();
    // These arguments would permit the write, so the folder has to be the reason for each refusal.
    const std::vector<std::string> write = {"--target-label", "Car", "--yes"};
    // Takes the first list by value, so the case's own arguments are extended without changing
    // anything shared.
    auto with = [](std::vector<std::string> a, const std::vector<std::string>& more) {
        a.insert(a.end(), more.begin(), more.end());
        return a;
    };
    struct Case {
        std::vector<std::string> args;
        std::string text;
    } cases[] = {
        {{"plan", gone, stick}, "source " + gone + ": No such file or directory"},
        {with({"apply", gone, stick}, write), "source " + gone + ": No such file or directory"},
        {{"plan", src, gone}, "stick " + gone + ": No such file or directory"},
        {with({"apply", src, stick, gone}, write), "stick " + gone + ": No such file or directory"},
        {{"plan", src, file}, "stick " + file + ": Not a directory"},
        {with({"apply", file, stick}, write), "source " + file + ": Not a directory"},
        {with({"apply", src, "/"}, write), "refusing /: a system folder, never a stick"},
        {with({"apply", src, src + "/media"}, write), "source and stick overlap; pick separate folders"},
        {with({"apply", src, stick, stick + "/."}, write), stick + "/.: the same stick given twice"},
    };
    // Standard output must be empty, since a wrong folder given last still has to stop the plan of
    // a good stick given before it.
    for (auto& c : cases) {
        auto r = run(c.args);
        EXPECT_EQ(r.code, 2) << c.text;
        EXPECT_TRUE(r.err.starts_with(c.text + "\nusage:\n")) << r.err;
        EXPECT_EQ(r.out, "") << "nothing planned or listed first: " << r.out;
    }
    EXPECT_FALSE(stdfs::exists(root / "stick/media"));
}

// Each line of a write leaves the program as it happens, also into a pipe: every copy line
// is a write call of its own (seen through strace).
TEST_F(Program, PipedOutputLeavesLineByLine) {
    if (std::system("strace -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "strace is not installed";
    auto log = (root / "trace").string();
    // The pipe into cat is the point of the test, because C and C++ output to a pipe is normally
    // buffered in blocks. The option -f follows threads and child processes, and -s 4096 keeps
    // long lines from being cut in the trace.
    std::string cmd = "strace -f -qq -s 4096 -e trace=write -o '" + log +
                      "' '" KESTRUM_BINARY_DIR "/crates/kestrum-manager/kestrum-manager' apply '" + src + "' '" +
                      stick + "' --target-label Car --yes | cat >'" + (root / "out").string() + "'";
    // The shell reports the status of cat here, so a failure of the program itself shows up in the
    // checks further down.
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    auto trace = slurp(log);
    // strace can be installed and still be unable to trace, as in some containers; that is a skip,
    // not a failure.
    if (trace.find("write(") == std::string::npos) GTEST_SKIP() << "strace cannot trace here";
    std::vector<std::string> copies;
    for (std::size_t at = 0; (at = trace.find("write(1, \"", at)) != std::string::npos;) {
        // Steps over the ten characters of the searched text, to the first character written.
        at += 10;
        auto end = trace.find("\", ", at);
        auto text = trace.substr(at, end - at);
        if (text.find(": copy ") != std::string::npos) copies.push_back(text);
    }
    ASSERT_EQ(copies.size(), 3u) << trace;
    for (auto& c : copies) {
        EXPECT_TRUE(c.ends_with("\\n")) << c;
        // The trace shows a newline as two characters, a backslash and an n. Finding the first one
        // at size minus 2 means the write holds a single line.
        EXPECT_EQ(c.find("\\n"), c.size() - 2) << "one line per write: " << c;
    }
    EXPECT_NE(slurp(root / "out").find(": copied 3 files, 2.1 MB; 0 failed\n"), std::string::npos);
}

// With one of the two launcher builds present, pack succeeds and warns about Windows. With neither
// it refuses.
TEST_F(Program, PackWithOneBuildWarnsAndWithoutBinNamesTheCurrentFolder) {
    auto bin = root / "bin";
    put(bin / "kestrum-launcher", "#!/bin/sh\n");
    auto r = run({"pack", src, "--bin", bin.string()});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(r.out.starts_with("packed: launcher/kestrum-launcher, launcher/THIRD-PARTY.txt, ")) << r.out;
    EXPECT_EQ(r.err, "warning: no kestrum-launcher.exe in " + bin.string() +
                         ", so \"Start (Windows).cmd\" cannot start the launcher on Windows; "
                         "pack again with that build there\n");

    stdfs::create_directories(root / "empty");
    // Run from an empty folder, so the lookup without --bin finds no build.
    auto none = run({"pack", src}, (root / "empty").string());
    EXPECT_EQ(none.code, 2);
    EXPECT_TRUE(
        none.err.starts_with("the current folder: no kestrum-launcher or kestrum-launcher.exe; "
                             "run `just launchers`\nusage:\n"))
        << none.err;
    // Without --bin the names are looked up in the current folder.
    auto here = run({"pack", src}, bin.string());
    EXPECT_EQ(here.code, 0) << here.err;
    EXPECT_NE(here.err.find("warning: no kestrum-launcher.exe in the current folder, "), std::string::npos);
}

TEST_F(Program, HelpVersionAndUsageErrors) {
    auto h = run({"--version", "--help"});
    EXPECT_EQ(h.code, 0);
    EXPECT_EQ(h.out, std::string(cli::usage) + "\n");
    auto v = run({"-V"});
    EXPECT_EQ(v.code, 0);
    EXPECT_EQ(v.out, "kestrum-manager 0.1.0\n");
    // A usage error sends its message and the usage to the error stream, while requested help goes
    // to standard output.
    auto bad = run({"--help", "--nope"});
    EXPECT_EQ(bad.code, 2);
    EXPECT_EQ(bad.err, "unknown flag --nope\n" + std::string(cli::usage) + "\n");
    EXPECT_EQ(bad.out, "");
    auto plan1 = run({"plan", src});
    EXPECT_EQ(plan1.code, 2);
    EXPECT_TRUE(plan1.err.starts_with("plan: missing folder (at least one stick)\nusage:\n"));
}

TEST_F(Program, OtherCommandWordsReachTheirSubsystems) {
    auto d = run({"detect"});
    EXPECT_EQ(d.code, 0) << d.err;
    // The count is left out of the check because it depends on the machine running the test.
    EXPECT_NE(d.out.find(" sticks found (read only; nothing written)\n"), std::string::npos) << d.out;

    auto dir = (root / "fresh").string();
    auto n = run({"new", dir, "--target-label", "Car"});
    EXPECT_EQ(n.code, 0) << n.err;
    EXPECT_EQ(n.out, dir + " ready (general); fill media/, then pack and plan\n");
    EXPECT_TRUE(stdfs::is_regular_file(root / "fresh/kestrum.toml"));
    // A second new on the same folder is refused.
    auto again = run({"new", dir, "--target-label", "Car"});
    EXPECT_EQ(again.code, 2);
    EXPECT_NE(again.err.find("\nusage:\n"), std::string::npos);

    // doctor is built: this source draws warnings only, so it ends with 0.
    auto doc = run({"doctor", src});
    EXPECT_EQ(doc.code, 0) << doc.err;
    EXPECT_TRUE(doc.out.starts_with("warn  kestrum.toml has no label, so `apply` cannot target it\n")) << doc.out;
    // enrich is built: it clears the stick first.
    auto e = run({"enrich", stick});
    EXPECT_EQ(e.code, 2);
    EXPECT_TRUE(e.err.starts_with("name the stick: --target-label Car (dry run until then)\nusage:\n")) << e.err;
}

}  // namespace
