// The job registry: one id sequence, kept plans used once, the job slot and the cancel flag,
// a real copy job to folder sticks, and the stick lister and prober of KQ_STICKS_UNDER.
#include "kestrum_manager/front/jobs/jobs.hpp"
#include "kestrum_manager/front/ui.hpp"

#include <thread>

#include "sticks.hpp"

namespace jobs = kestrum_manager::jobs;
namespace ui = kestrum_manager::ui;
using namespace std::chrono_literals;
namespace stdfs = std::filesystem;

namespace {

// Gives each test a source folder with settings and five media files, and a stick that holds
// nothing but its own settings, labelled AA. File i is 200000 + i bytes long, so the five differ
// in size as well as in content.
class Registry : public sticks::Temp {
protected:
    void SetUp() override {
        Temp::SetUp();
        source = root / "src";
        stick = root / "sticks" / "a";
        sticks::put(source / "kestrum.toml", "label = \"S\"\n");
        sticks::put(stick / "kestrum.toml", "label = \"AA\"\n");
        for (int i = 0; i < 5; ++i)
            sticks::put(source / ("media/music/A/" + std::to_string(i) + ".mp3"), sticks::noise(200000 + i, i));
    }
    // Polls at most 1000 times with 10 ms between, about ten seconds. A failed ASSERT here returns
    // from this helper alone, and the calling test goes on.
    void wait_done(jobs::Jobs& j) {
        for (int i = 0; i < 1000 && j.busy(); ++i) std::this_thread::sleep_for(10ms);
        ASSERT_FALSE(j.busy());
    }
    stdfs::path source, stick;
};

// Builds the smallest job that take() can install: an id and one stick, with no plan behind it.
jobs::run::Job job(std::string id) {
    jobs::run::Job j;
    j.id = std::move(id);
    j.sticks.push_back(jobs::run::Stick{});
    j.sticks[0].path = "/s";
    return j;
}

}  // namespace

TEST_F(Registry, IdsShareOneSequenceAndAPlanStartsOneWrite) {
    jobs::Jobs j;
    jobs::planned::Planned p(source, {stick}, false);
    EXPECT_EQ(j.keep(p), "p1");
    EXPECT_EQ(j.keep(p), "p2");
    auto started = j.start("p2", {"AA"});
    ASSERT_TRUE(started) << started.error().message;
    // Plans and jobs draw from one counter and differ in the prefix: after p1 and p2 the next
    // number is 3, hence j3.
    EXPECT_EQ(*started, "j3");
    wait_done(j);
    EXPECT_EQ(j.start("p2", {"AA"}).error(), (jobs::Refusal{404, "no plan \"p2\"; plan again"}));
    // p1 was made before the write and no longer matches the stick.
    EXPECT_EQ(j.start("p1", {"AA"}).error(),
              (jobs::Refusal{409, "the source or a stick changed since the plan; plan again"}));
    // The refused start used the plan up too: the same id got 409 just above and is unknown now.
    EXPECT_EQ(j.start("p1", {"AA"}).error().status, 404);
    auto row = j.job()->sticks.at(0);
    EXPECT_EQ(row.copied, 5u);
    EXPECT_EQ(row.total, 5u);
    EXPECT_EQ(row.bytes, row.total_bytes);
    for (int i = 0; i < 5; ++i) {
        auto rel = "media/music/A/" + std::to_string(i) + ".mp3";
        EXPECT_TRUE(sticks::cmp(source / rel, stick / rel));
    }
}

TEST_F(Registry, AStickWithNothingToWriteTakesNoPartAndNeedsNoLabel) {
    jobs::Jobs j;
    auto b = root / "sticks" / "b";
    sticks::put(b / "kestrum.toml", "label = \"BB\"\n");
    // This first copy brings stick a up to date, which the second plan relies on.
    ASSERT_TRUE(j.start(j.keep(jobs::planned::Planned(source, {stick}, false)), {"AA"}));
    wait_done(j);
    // a is up to date now: only b is asked for its label, and only b gets a row.
    auto both = j.start(j.keep(jobs::planned::Planned(source, {stick, b}, false)), {"", "BB"});
    ASSERT_TRUE(both) << both.error().message;
    wait_done(j);
    ASSERT_EQ(j.job()->sticks.size(), 1u);
    EXPECT_EQ(j.job()->sticks[0].path, b);
    EXPECT_EQ(j.job()->sticks[0].copied, 5u);
    // With both sticks up to date the plan has no work left, so start refuses it even though both
    // labels are right.
    EXPECT_EQ(j.start(j.keep(jobs::planned::Planned(source, {stick, b}, false)), {"AA", "BB"}).error(),
              (jobs::Refusal{409, jobs::nothing_text}));
}

TEST_F(Registry, ADeepPlanRecordsLinesThatTheNextCopyClears) {
    jobs::Jobs j;
    // The last argument asks for a deep plan. Its result is stored by keep() under a key made of
    // source and stick, so the id it returns is not needed here.
    j.keep(jobs::planned::Planned(source, {stick}, true));
    EXPECT_EQ(j.verified().at(jobs::verified_key(source, stick)), "5 file(s) differ or are missing");
    auto id = j.keep(jobs::planned::Planned(source, {stick}, false));
    ASSERT_TRUE(j.start(id, {"AA"}));
    // Checked before wait_done: the old line has to be gone as soon as start returns, because the
    // copy is about to make it untrue.
    EXPECT_TRUE(j.verified().empty());
    wait_done(j);
    j.keep(jobs::planned::Planned(source, {stick}, true));
    EXPECT_EQ(j.verified().at(jobs::verified_key(source, stick)), "all 6 files match");
}

TEST_F(Registry, TheCancelFlagIsClearedOnlyWhenANewJobIsInstalled) {
    jobs::Jobs j;
    // A job put in with take() has nobody working on it here, so it holds the slot until the test
    // ends it by hand.
    ASSERT_TRUE(j.take(job("j1")));
    EXPECT_EQ(j.cancel().value_or(""), "j1");
    EXPECT_TRUE(j.job()->cancelled);
    // Refused while j1 runs: the flag j1's workers read stays set.
    EXPECT_EQ(j.take(job("j2")).error(), (jobs::Refusal{409, jobs::busy_text}));
    EXPECT_EQ(j.job()->id, "j1");
    // fail_job stores the text as a failure of the stick and ends the job, which frees the slot
    // for the next take().
    jobs::run::fail_job(*j.slot(), "could not start the job");
    auto failed = j.job()->sticks.at(0).failed;
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].second, "could not start the job");
    EXPECT_FALSE(j.busy());
    EXPECT_EQ(j.cancel().error(), (jobs::Refusal{409, "no copy is running"}));
    ASSERT_TRUE(j.take(job("c3")));
    // c3 sits in the slot as j1 did and differs from it in nothing but the id, yet cancel finds no
    // running copy. The cancel flag set for j1 does not carry over to it.
    EXPECT_EQ(j.cancel().error(), (jobs::Refusal{409, "no copy is running"}));
}

TEST_F(Registry, CancelStopsARunningCopyMidFile) {
    ::setenv("KQ_SLOW_COPY", "30", 1);
    // 8 MiB, about forty times the size of a music file, so that together with the slowed copy
    // there is time to cancel in the middle of it.
    sticks::put(source / "media/video/big.mp4", sticks::noise(8 * 1048576, 9));
    jobs::Jobs j;
    auto id = j.keep(jobs::planned::Planned(source, {stick}, false));
    ASSERT_TRUE(j.start(id, {"AA"}));
    for (int i = 0; i < 1000; ++i) {
        auto now = j.job();
        // The five music files add up to 1000010 bytes, so the limit of 1000000 is passed once all
        // of them are counted. If this state is not seen within about five seconds, the loop ends
        // and the cancel is sent anyway.
        if (now->sticks[0].current == "media/video/big.mp4" && now->sticks[0].bytes > 200000 * 5) break;
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_TRUE(j.cancel());
    wait_done(j);
    ::unsetenv("KQ_SLOW_COPY");
    auto row = j.job()->sticks.at(0);
    EXPECT_TRUE(j.job()->cancelled);
    // A cancel is not recorded as a failure of the stick, and no file is left marked as current.
    EXPECT_TRUE(row.failed.empty());
    EXPECT_TRUE(row.current.empty());
    EXPECT_FALSE(stdfs::exists(stick / "media/video/big.mp4"));
    // The bytes written so far stay under the .kqpart name; the final name does not appear for an
    // unfinished file.
    EXPECT_TRUE(stdfs::exists(stick / "media/video/big.mp4.kqpart"));
    // The files finished before the cancel are counted and whole.
    EXPECT_EQ(row.copied, 5u);
}

// The whole text must be digits with at most one plus in front; blanks, units and a minus give no
// pause at all. 18446744073709551615 is the largest unsigned 64-bit number and is cut to
// longest_pause, while one more no longer fits and is rejected.
TEST(SlowCopy, PauseValues) {
    using ms = std::chrono::milliseconds;
    struct Case {
        std::optional<std::string> value;
        std::optional<ms> want;
    } cases[] = {
        {std::nullopt, std::nullopt},
        {"", std::nullopt},
        {"250", ms(250)},
        {"+250", ms(250)},
        {"+", std::nullopt},
        {"-250", std::nullopt},
        {"250ms", std::nullopt},
        {" 250", std::nullopt},
        {"++1", std::nullopt},
        {"0", ms(0)},
        {"18446744073709551615", jobs::run::longest_pause},
        {"9223372036854775808", jobs::run::longest_pause},
        {"18446744073709551616", std::nullopt},
    };
    for (auto& c : cases) EXPECT_EQ(jobs::run::pause_from(c.value), c.want) << c.value.value_or("(unset)");
}

// Names one folder in four ways: absolute, relative, through a link, and through a link with a
// trailing slash. The lister and the prober must give the same answers for each.
TEST(SticksUnder, EntriesAreSticksAndRemovableThroughRelativeAndLinkedFolders) {
    kestrum_test::Tree top_tree;
    auto top = top_tree.root();
    stdfs::create_directories(top / "real" / "b");
    // Made after b but expected first in the list, so the result cannot simply follow the order of
    // creation.
    stdfs::create_directories(top / "real" / "a");
    sticks::put(top / "real" / "c.txt", "");
    stdfs::create_directory_symlink(top / "real", top / "linked");
    auto old = stdfs::current_path();
    // The working folder belongs to the whole process. It is changed so that the relative names
    // resolve, and put back before the tree is removed.
    stdfs::current_path(top);
    for (std::string under :
         {(top / "real").string(), std::string("real"), (top / "linked").string(), std::string("linked/")}) {
        auto list = ui::page::lister(under)();
        // The plain file c.txt counts as an entry next to the two folders.
        ASSERT_EQ(list.size(), 3u) << under;
        EXPECT_EQ(list[0].filename(), "a");
        EXPECT_EQ(list[1].filename(), "b");
        auto probe = ui::page::prober(under);
        EXPECT_TRUE(probe(list[0]).removable) << under;
        EXPECT_TRUE(probe(list[0]).size) << under;
        EXPECT_TRUE(probe(top / "real" / "b").removable) << under;
        // The probed path may be spelled differently from the configured one: this goes through
        // the link and ends in a slash, even when the prober was given the real folder.
        EXPECT_TRUE(probe(top / "linked" / "b" / "").removable) << under;
        // Only what lies inside the folder passes as removable, not the folder itself or its
        // parent.
        EXPECT_FALSE(probe(top / "real").removable) << under;
        EXPECT_FALSE(probe(top).removable) << under;
    }
    stdfs::current_path(old);
    EXPECT_TRUE(ui::page::mounts_under(top / "none").empty());
    stdfs::remove_all(top);
}

TEST(Token, ThirtyTwoLowerHexDigitsFreshEachTime) {
    auto a = ui::token(), b = ui::token();
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->size(), 32u);
    // npos means that no character falls outside the set, which rules out capital letters too.
    EXPECT_EQ(a->find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(*a, *b);
}
