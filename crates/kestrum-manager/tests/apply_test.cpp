/*
 * Tests the writing half of stick preparation on temporary folders. The Copy tests take one file
 * through its .kqpart temporary to the final name. The Write tests hand whole plans to apply_with
 * for one stick and to apply_all for several, with a callback that records events or stops the
 * work by returning false. What the call reports is checked together with what is on disk, because
 * a stopped or failed file must not appear under its final name.
 */
#include "kestrum_manager/prepare/apply.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <stdexcept>

#include "kestrum_manager/prepare/multi.hpp"
#include "kestrum_manager/prepare/plan.hpp"
#include "kestrum_manager/prepare/safety.hpp"
#include "kestrum_sys/fs.hpp"
#include "kestrum_sys/unicode.hpp"
#include "sticks.hpp"

namespace apply = kestrum_manager::apply;
namespace multi = kestrum_manager::multi;
namespace plan = kestrum_manager::plan;
namespace safety = kestrum_manager::safety;
namespace stdfs = std::filesystem;
using sticks::put;
using sticks::slurp;

namespace {

// The chunk size the copy is expected to use, so sizes below are written as multiples of it.
constexpr std::size_t mib = 1048576;

class Copy : public sticks::Temp {};

// A source of 2.5 MiB has to arrive as chunks of 1, 1 and 0.5 MiB, which shows that the last chunk
// reports its real length.
TEST_F(Copy, ChunksOfOneMiBThenVerifiedRename) {
    auto data = sticks::noise(2 * mib + mib / 2);
    put(root / "src.bin", data);
    std::vector<std::uint64_t> chunks;
    // The folders deep/er do not exist yet, so the copy has to make them.
    auto r = apply::copy_chunked(root / "src.bin", root / "deep/er/dst.bin", [&](std::uint64_t n) {
        chunks.push_back(n);
        return true;
    });
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_EQ(*r, data.size());
    EXPECT_EQ(chunks, (std::vector<std::uint64_t>{mib, mib, mib / 2}));
    EXPECT_TRUE(sticks::cmp(root / "src.bin", root / "deep/er/dst.bin"));
    EXPECT_FALSE(stdfs::exists(root / "deep/er/dst.bin.kqpart"));
}

// Without bytes there is no chunk to report, so the callback gets no chance to cancel, and the
// empty file must still land.
TEST_F(Copy, EmptySourceNeverCallsBack) {
    put(root / "empty", "");
    int calls = 0;
    auto r = apply::copy_chunked(root / "empty", root / "out", [&](std::uint64_t) { return ++calls, true; });
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, 0u);
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(stdfs::is_regular_file(root / "out"));
    EXPECT_EQ(stdfs::file_size(root / "out"), 0u);
}

// The callback refuses the first of three chunks. The temporary then holds exactly 1 MiB, which
// shows that a chunk is written before it is reported.
TEST_F(Copy, CancelKeepsTheTemporaryAndTheOldDestination) {
    auto data = sticks::noise(3 * mib);
    put(root / "src", data);
    put(root / "dst", "old");
    auto r = apply::copy_chunked(root / "src", root / "dst", [](std::uint64_t) { return false; });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), (apply::Error{apply::Error::Kind::Interrupted, "cancelled"}));
    EXPECT_EQ(slurp(root / "dst"), "old");
    EXPECT_EQ(slurp(root / "dst.kqpart"), data.substr(0, mib));
}

// Both the leftover and the old destination are longer than the three new bytes, so a copy that
// failed to truncate would leave a tail behind.
TEST_F(Copy, AnEarlierTemporaryIsTruncatedAndTheDestinationReplaced) {
    put(root / "src", "new");
    put(root / "dst", "old old old");
    put(root / "dst.kqpart", "leftover from an earlier attempt");
    auto r = apply::copy_one(root / "src", root / "dst");
    ASSERT_TRUE(r);
    EXPECT_EQ(slurp(root / "dst"), "new");
    EXPECT_FALSE(stdfs::exists(root / "dst.kqpart"));
}

TEST_F(Copy, FailuresLeaveTheFinalNameAlone) {
    // Source missing: nothing is created but the parent folders.
    auto r = apply::copy_one(root / "missing", root / "out/dst");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, apply::Error::Kind::Other);
    EXPECT_FALSE(r.error().text.empty());
    EXPECT_FALSE(stdfs::exists(root / "out/dst"));
    EXPECT_FALSE(stdfs::exists(root / "out/dst.kqpart"));

    // The parent is a file: the folder cannot be made.
    put(root / "src", "x");
    put(root / "blocker", "b");
    EXPECT_FALSE(apply::copy_one(root / "src", root / "blocker/dst"));
    EXPECT_EQ(slurp(root / "blocker"), "b");

    // The temporary name is a link to a file elsewhere: it is not written through.
    put(root / "elsewhere", "keep");
    // Opening this name for writing in the ordinary way would follow the link and overwrite the
    // file it points to.
    stdfs::create_symlink(root / "elsewhere", root / "dst.kqpart");
    r = apply::copy_one(root / "src", root / "dst");
    ASSERT_FALSE(r);
    EXPECT_EQ(slurp(root / "elsewhere"), "keep");
    EXPECT_FALSE(stdfs::exists(root / "dst"));
}

TEST_F(Copy, KeepsTheExecuteBit) {
    put(root / "run.sh", "#!/bin/sh\n");
    put(root / "plain", "x");
    // Added to the permissions the file already has; the plain file serves as the counterpart
    // without the bit.
    stdfs::permissions(root / "run.sh", stdfs::perms::owner_exec, stdfs::perm_options::add);
    ASSERT_TRUE(apply::copy_one(root / "run.sh", root / "out/run.sh"));
    ASSERT_TRUE(apply::copy_one(root / "plain", root / "out/plain"));
    EXPECT_TRUE(kestrum_sys::fs::executable(root / "out/run.sh"));
    EXPECT_FALSE(kestrum_sys::fs::executable(root / "out/plain"));
}

// Linux file systems hold names of 255 bytes: a name near that limit plus ".kqpart" would not
// fit, so such a copy could never land.
TEST_F(Copy, NamesNearTheLimitAreWrittenAndTheirLeftoversAreStillPartial) {
    using kestrum_test::repeat;
    // The suffix .kqpart takes 7 bytes: 248 + 7 is 255 and still fits, while 251 + 7 is 258 and
    // needs a shortened name. The multi-byte names show that bytes are what counts here.
    const std::string names[] = {
        repeat("a", 244) + ".mp3",                // 248 bytes: the plain temporary name still fits
        repeat("b", 247) + ".mp3",                // 251 bytes
        repeat("c", 251) + ".mp3",                // 255 bytes
        repeat("\xe6\x97\xa5", 83) + ".mp3",      // 253 bytes of CJK
        repeat("\xf0\x9f\x8e\xb5", 62) + ".mp3",  // 252 bytes, 128 UTF-16 units
    };
    // A second source file that is not copied in this test, so the plan below has two files to
    // add.
    put(root / "src/data", "x");
    for (const auto& name : names) {
        auto rel = "media/" + name;
        auto dst = root / "stick" / kestrum_sys::fs::from_utf8(rel);
        auto temp = apply::temp_path(dst);
        EXPECT_EQ(temp.parent_path(), dst.parent_path());
        auto temp_name = kestrum_sys::fs::to_utf8(temp.filename());
        EXPECT_TRUE(temp_name.ends_with(".kqpart")) << temp_name;
        EXPECT_LE(temp_name.size(), 255u);
        // Shortening must not cut through a multi-byte character, or the name would be invalid
        // UTF-8.
        EXPECT_TRUE(kestrum_sys::unicode::is_valid(temp_name));

        put(root / "src" / kestrum_sys::fs::from_utf8(rel), "new bytes");
        // The nine bytes make one chunk, so refusing it leaves a complete temporary that was not
        // renamed.
        auto stopped = apply::copy_chunked(root / "src" / kestrum_sys::fs::from_utf8(rel), dst,
                                           [](std::uint64_t) { return false; });
        ASSERT_FALSE(stopped);
        EXPECT_EQ(stopped.error().text, "cancelled") << name.size();
        auto p = plan::plan(root / "src", root / "stick", false);
        // The planner has to recognise the shortened name as a leftover as well, not just the
        // plain name plus suffix.
        EXPECT_EQ(p.partial, std::vector<std::string>{"media/" + temp_name});
        ASSERT_EQ(p.add.size(), 2u);  // data and this file, again

        auto r = apply::copy_one(root / "src" / kestrum_sys::fs::from_utf8(rel), dst);
        ASSERT_TRUE(r) << name.size() << ": " << r.error().text;
        EXPECT_EQ(slurp(dst), "new bytes");
        EXPECT_FALSE(stdfs::exists(temp));
        // Both copies go away so that the next round again finds one leftover and two files to
        // add.
        stdfs::remove(dst);
        stdfs::remove(root / "src" / kestrum_sys::fs::from_utf8(rel));
    }
    // Two long names that start alike keep temporary names of their own.
    auto base = root / "stick" / (repeat("d", 250) + "1.mp3");
    auto other = root / "stick" / (repeat("d", 250) + "2.mp3");
    EXPECT_NE(apply::temp_path(base), apply::temp_path(other));
    // A short name keeps the plain form.
    EXPECT_EQ(apply::temp_path(root / "x.mp3"), root / "x.mp3.kqpart");
}

// A source and labelled sticks, cleared the way the gate clears them.
class Write : public sticks::Temp {
protected:
    // The base set-up runs first because src is built from root.
    void SetUp() override {
        Temp::SetUp();
        src = root / "src";
        stdfs::create_directories(src);
    }
    // Writes the label and then asks for approval under that same name, so the gate finds the
    // label it was told to expect.
    safety::Approved stick(const std::string& name) {
        auto s = root / name;
        put(s / "kestrum.toml", "label = \"" + name + "\"\n");
        auto a = safety::approve(src, s, name, true);
        EXPECT_TRUE(a) << a.error();
        return *a;
    }
    // Builds a plan by hand: the files are put in the source and listed to add in the given order,
    // with path and size filled in. Tests about changes since planning use the real planner
    // instead.
    plan::Plan items(std::initializer_list<std::pair<const char*, std::string>> files) {
        plan::Plan p;
        for (auto& [rel, bytes] : files) {
            put(src / rel, bytes);
            p.add.push_back({rel, bytes.size()});
        }
        return p;
    }
    stdfs::path src;
};

// Collects events for later checks. The list is locked and the counter atomic, so one recorder can
// take events from several threads.
struct Recorder {
    std::mutex m;
    std::vector<std::string> starts;
    std::atomic<int> chunks{0};
    // The returned callback holds a pointer to this recorder, which must outlive it. Without an
    // answer function it lets the work continue.
    apply::Progress fn(std::function<bool(const apply::Event&)> answer = nullptr) {
        return [this, answer](const stdfs::path&, const apply::Event& ev) {
            if (auto* f = std::get_if<apply::FileStart>(&ev)) {
                std::lock_guard l(m);
                starts.push_back(f->rel);
            } else {
                ++chunks;
            }
            return answer ? answer(ev) : true;
        };
    }
};

TEST_F(Write, AddBeforeReplaceEachInOrder) {
    auto s = stick("A");
    auto p = items({{"media/b", "bb"}, {"media/c", "ccc"}});
    put(src / "media/a", "a");
    put(s.path() / "media/a", "old");
    // media/a sorts before the other two, yet it must be written last because it replaces a file.
    p.replace.push_back({"media/a", 1});
    Recorder rec;
    auto o = apply::apply_with(src, s.path(), p, rec.fn());
    // Three files of 2, 3 and 1 bytes, so 6 bytes, with no failures and no cancellation.
    EXPECT_EQ(o, (apply::Outcome{{}, 3, 6, false}));
    EXPECT_EQ(rec.starts, (std::vector<std::string>{"media/b", "media/c", "media/a"}));
    for (auto rel : {"media/a", "media/b", "media/c"}) EXPECT_TRUE(sticks::cmp(src / rel, s.path() / rel)) << rel;
}

// An empty plan and an empty list of sticks are both successes with nothing to report.
TEST_F(Write, NothingToDoNeverCallsBack) {
    auto s = stick("A");
    Recorder rec;
    EXPECT_EQ(apply::apply_with(src, s.path(), plan::Plan{}, rec.fn()), apply::Outcome{});
    EXPECT_TRUE(rec.starts.empty());
    EXPECT_EQ(multi::apply_all(src, {}, rec.fn()).value(), std::vector<apply::Outcome>{});
}

// The refusal comes at the first FileStart, before any chunk, so not even the media folder may be
// made.
TEST_F(Write, StopBeforeTheFirstFileTouchesNothing) {
    auto s = stick("A");
    auto p = items({{"media/a", "a"}});
    Recorder rec;
    auto o = apply::apply_with(src, s.path(), p, rec.fn([](const apply::Event&) { return false; }));
    EXPECT_TRUE(o.cancelled);
    EXPECT_EQ(o.files, 0u);
    EXPECT_FALSE(stdfs::exists(s.path() / "media"));
}

TEST_F(Write, StopDuringTheThirdFileKeepsItsTemporary) {
    auto s = stick("A");
    auto p = items({{"m/1", "one"}, {"m/2", "two"}, {"m/3", sticks::noise(2 * mib)}, {"m/4", "four"}});
    int files = 0;
    Recorder rec;
    auto o = apply::apply_with(src, s.path(), p, rec.fn([&](const apply::Event& ev) {
        if (std::holds_alternative<apply::FileStart>(ev)) ++files;
        // Refuses the first chunk of the third file; starts and earlier chunks pass.
        return !(files == 3 && std::holds_alternative<apply::Chunk>(ev));
    }));
    // The two finished files count 3 + 3 bytes. The 1 MiB already in the third file's temporary is
    // in neither total.
    EXPECT_EQ(o, (apply::Outcome{{}, 2, 6, true}));
    EXPECT_FALSE(stdfs::exists(s.path() / "m/3"));
    EXPECT_EQ(stdfs::file_size(s.path() / "m/3.kqpart"), mib);
    EXPECT_FALSE(stdfs::exists(s.path() / "m/4"));
}

// One source is gone and one temporary cannot be opened. Both are listed by path in plan order,
// and neither keeps the good file from being written.
TEST_F(Write, FailedFilesAreRecordedAndTheRestGoesOn) {
    auto s = stick("A");
    auto p = items({{"m/1", "one"}, {"m/2", "two"}, {"m/3", "three"}});
    stdfs::remove(src / "m/2");                 // vanished since the plan
    put(s.path() / "m/3.kqpart/blocker", "x");  // the temporary name is taken by a folder
    // The temporary recorder lives until the end of this whole expression, so its callback stays
    // valid during the call.
    auto o = apply::apply_with(src, s.path(), p, Recorder{}.fn());
    EXPECT_EQ(o.files, 1u);
    ASSERT_EQ(o.failures.size(), 2u);
    EXPECT_EQ(o.failures[0].first, "m/2");
    EXPECT_EQ(o.failures[1].first, "m/3");
    EXPECT_FALSE(stdfs::exists(s.path() / "m/2"));
    EXPECT_FALSE(stdfs::exists(s.path() / "m/3"));
    EXPECT_TRUE(sticks::cmp(src / "m/1", s.path() / "m/1"));
}

// Two kinds of change are covered: a file that grows while it is copied, and one rewritten at the
// same size before the copy starts.
TEST_F(Write, ASourceFileChangedSinceThePlanIsNotWritten) {
    auto s = stick("A");
    put(src / "m/grows", sticks::noise(2 * mib + mib / 2));
    put(src / "m/ok", "ok");
    put(src / "m/touched", "same size");
    // The real planner is used because the time it records is what gives the rewritten file away.
    auto p = plan::plan(src, s.path(), false);
    ASSERT_EQ(p.add.size(), 3u);
    // Rewritten at the same size, later: only its time tells.
    put(src / "m/touched", "SAME SIZE");
    // Ten seconds later is a clear difference even where a file system stores times coarsely.
    stdfs::last_write_time(src / "m/touched", stdfs::last_write_time(src / "m/touched") + std::chrono::seconds(10));
    std::uint64_t grows_bytes = 0;
    std::string current;
    auto o = apply::apply_with(src, s.path(), p, Recorder{}.fn([&](const apply::Event& ev) {
        if (auto* f = std::get_if<apply::FileStart>(&ev)) {
            current = f->rel;
        } else if (current == "m/grows") {
            // Another program appends to the file while it is copied.
            if (grows_bytes == 0) std::ofstream(src / "m/grows", std::ios::app) << sticks::noise(3 * mib);
            // Adding up after the append also makes the append happen once, since the sum is no
            // longer 0 at the next chunk.
            grows_bytes += std::get<apply::Chunk>(ev).bytes;
        }
        return true;
    }));
    EXPECT_EQ(o.files, 1u);
    EXPECT_EQ(o.failures, (std::vector<std::pair<std::string, std::string>>{{"m/grows", apply::changed},
                                                                            {"m/touched", apply::changed}}));
    // Reading stops at the planned 2.5 MiB although the file has grown to 5.5 MiB by then.
    EXPECT_EQ(grows_bytes, 2 * mib + mib / 2) << "read past the planned size";
    EXPECT_FALSE(stdfs::exists(s.path() / "m/grows"));
    EXPECT_FALSE(stdfs::exists(s.path() / "m/touched"));
    EXPECT_FALSE(stdfs::exists(s.path() / "m/touched.kqpart"));
    // The next plan takes both as they are now.
    auto again = plan::plan(src, s.path(), false);
    ASSERT_EQ(again.add.size(), 2u);
    // The planned 2.5 MiB plus the 3 MiB appended during the copy.
    EXPECT_EQ(again.add[0].size, 5 * mib + mib / 2);
    EXPECT_EQ(again.add[1].rel, "m/touched");
}

TEST_F(Write, APlantedLinkOnTheStickFailsTheFile) {
    auto s = stick("A");
    auto outside = root / "outside";
    stdfs::create_directories(outside);
    stdfs::create_directories(s.path() / "media");
    // The link leads out of the stick, so following it would write a.mp3 into a folder that is not
    // part of it.
    stdfs::create_directory_symlink(outside, s.path() / "media/music");
    auto p = items({{"media/music/a.mp3", "abc"}, {"media/video/b.mkv", "b"}});
    auto o = apply::apply_with(src, s.path(), p, Recorder{}.fn());
    // The other file, whose path has no link in it, is still written.
    EXPECT_EQ(o.files, 1u);
    ASSERT_EQ(o.failures.size(), 1u);
    EXPECT_EQ(o.failures[0].first, "media/music/a.mp3");
    EXPECT_NE(o.failures[0].second.find("is a link"), std::string::npos) << o.failures[0].second;
    EXPECT_TRUE(stdfs::is_empty(outside));
}

// Covers a stick where the files fail one by one, a healthy one, and one whose writer is ended by
// an exception.
TEST_F(Write, AllSticksAtOnceInOrderAndOneBrokenStickStopsNoOther) {
    auto a = stick("A"), b = stick("B"), c = stick("C");
    auto p = items({{"m/1", "one"}, {"m/2", sticks::noise(mib + 7)}});
    // Stick A cannot hold anything: its media folder is a file.
    put(a.path() / "m", "not a folder");
    // Stick C's writer throws on its first chunk.
    auto progress = [&](const stdfs::path& stick, const apply::Event& ev) {
        if (stick == c.path() && std::holds_alternative<apply::Chunk>(ev)) throw std::runtime_error("boom");
        return true;
    };
    // The results come back in the order the sticks are given, so the indexes below stand for A, B
    // and C.
    auto outs = multi::apply_all(src, {{a, p}, {b, p}, {c, p}}, progress);
    ASSERT_TRUE(outs);
    ASSERT_EQ(outs->size(), 3u);
    EXPECT_EQ((*outs)[0].files, 0u);
    EXPECT_EQ((*outs)[0].failures.size(), 2u);
    EXPECT_EQ((*outs)[1], (apply::Outcome{{}, 2, 3 + mib + 7, false}));
    ASSERT_EQ((*outs)[2].failures.size(), 1u);
    // An exception ends the whole stick, so the failure carries the stick's path where a file's
    // path would otherwise stand.
    EXPECT_EQ((*outs)[2].failures[0].first, kestrum_sys::fs::to_utf8(c.path()));
    EXPECT_EQ((*outs)[2].failures[0].second, "the writer for this stick stopped: boom");
    EXPECT_TRUE(sticks::cmp(src / "m/2", b.path() / "m/2"));
    // The throw came at the first file's chunk, before its rename, so the final name must be
    // absent.
    EXPECT_FALSE(stdfs::exists(c.path() / "m/1"));
}

}  // namespace
