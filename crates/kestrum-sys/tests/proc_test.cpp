/*
 * Runs real programs such as sh, head and sleep and checks the exit code, the captured text and
 * the flags that come back. A program that cannot be started gives no result at all, while a child
 * that exits nonzero or is killed still gives one, so the result is tested before its fields.
 */
#include "kestrum_sys/proc.hpp"

#include <gtest/gtest.h>

#include <chrono>

using namespace kestrum_sys;
using namespace std::chrono_literals;

TEST(Proc, ArgumentsReachTheChildUnchangedWithoutAShell) {
    // printf reuses its format for each further argument, so every argument ends in a bar and the
    // empty last one shows as a second bar.
    auto r = proc::run("printf", {"%s|", "a b", "$(echo no)", "'\"", ";ls", ""});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->exit_code, 0);
    EXPECT_EQ(r->out, "a b|$(echo no)|'\"|;ls||");
    EXPECT_FALSE(r->timed_out);
}

TEST(Proc, ExitCodeAndEnvironment) {
    proc::Options o;
    o.env = {{"KQ_PATH", "/x y"}};
    auto r = proc::run("sh", {"-c", "printf %s \"$KQ_PATH\"; exit 3"}, o);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->exit_code, 3);
    EXPECT_EQ(r->out, "/x y");
}

TEST(Proc, OutputIsCappedButTheChildIsDrained) {
    proc::Options o;
    o.out_cap = 10;
    auto r = proc::run("head", {"-c", "1000000", "/dev/zero"}, o);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->out.size(), 10u);
    EXPECT_TRUE(r->truncated);
    // Exit code 0 shows that head could write all 1000000 bytes although only 10 were kept.
    EXPECT_EQ(r->exit_code, 0);
}

TEST(Proc, TimeLimitKillsTheChild) {
    auto t0 = std::chrono::steady_clock::now();
    proc::Options o;
    o.timeout = 200ms;
    auto r = proc::run("sleep", {"10"}, o);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->timed_out);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
}

TEST(Proc, MissingProgramIsAnError) {
    EXPECT_FALSE(proc::run("/nonexistent/kestrum-no-such-program", {}));
    EXPECT_FALSE(proc::start("/nonexistent/kestrum-no-such-program", {}));
}

TEST(Proc, BrowserRefusesAddressesTheInterpreterWouldSplit) {
    EXPECT_FALSE(proc::open_browser("http://127.0.0.1:1/&calc"));
    EXPECT_FALSE(proc::open_browser("http://x/\"a"));
    EXPECT_FALSE(proc::open_browser(""));
}

TEST(Proc, StandardErrorIsCapturedApartFromOutput) {
    proc::Options o;
    o.err_cap = 8;
    auto r = proc::run("sh", {"-c", "printf out; printf 'first line\\nsecond' >&2; exit 4"}, o);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->out, "out");
    // The cap of 8 bytes cuts "first line" after "first li".
    EXPECT_EQ(r->err, "first li");
    EXPECT_EQ(r->exit_code, 4);
}

TEST(Proc, ChildIsStoppedOnceItsOutputPassesTheCap) {
    auto t0 = std::chrono::steady_clock::now();
    proc::Options o;
    o.out_cap = 100;
    o.stop_past_cap = true;
    // The sleep keeps the shell alive after the output, so returning within 10 s proves it was
    // stopped; such a child reports -1.
    auto r = proc::run("sh", {"-c", "head -c 100000 /dev/zero; sleep 20"}, o);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->truncated);
    EXPECT_EQ(r->out.size(), 100u);
    EXPECT_EQ(r->exit_code, -1);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);
}

TEST(Proc, ProgramsAreFoundOnAbsolutePathEntriesOnly) {
    auto sh = proc::find_program("sh");
    ASSERT_TRUE(sh);
    EXPECT_TRUE(sh->is_absolute());
    EXPECT_FALSE(proc::find_program("kestrum-no-such-program"));
}
