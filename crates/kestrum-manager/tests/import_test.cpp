// The import over an "old computer" folder of real encoded music, videos, pictures, documents
// and playlists from other players: the plan, the program's run with and without --yes, and
// failures of single files.
#include "kestrum_manager/import/import.hpp"

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <map>
#include <set>

#include "id3_build.hpp"
#include "kestrum_scan/scan.hpp"
#include "kestrum_sys/fs.hpp"
#include "mounts.hpp"
#include "sticks.hpp"

namespace imp = kestrum_manager::import;
namespace stdfs = std::filesystem;
using sticks::put;
using sticks::slurp;

namespace {

// The macro has to expand to a string literal, since it is joined to the path by literal
// concatenation.
const stdfs::path scan_data = KESTRUM_SOURCE_DIR "/crates/kestrum-scan/tests/data";

// The untagged tone made by ffmpeg (no ID3 tag at all).
std::string plain() { return slurp(scan_data / "scan/plain.mp3"); }

std::string id3(const std::vector<std::pair<std::string, std::string>>& frames) { return id3_build::tag(frames); }
// Untagged for naming, yet its own bytes: a tag holding only a note nobody reads.
std::string unique(const std::string& seed) { return id3({{"TXXX", std::string("note") + '\0' + seed}}) + plain(); }

// The fixture and the table of expected rows belong together: the plan test compares their counts,
// so a file added to the old computer needs a row there, or a place among the names left out.
class Import : public sticks::Temp {
protected:
    void SetUp() override {
        Temp::SetUp();
        from = root / "old";
        source = root / "src";
        // A source without this file is refused, so every run of the program depends on it.
        put(source / "kestrum.toml", "label = \"Home\"\n");
        // Already in the source: a track in other letter case, and a video the import repeats.
        put(source / "media/music/Artist/Album/03 - song.mp3", unique("source"));
        // These are the bytes of Films/Holiday.avi under another name and folder, so the import
        // can only recognise the film by its content.
        put(source / "media/video/Old/clip.avi", slurp(scan_data / "media/clip.avi"));
        stdfs::create_directories(source / "media/images/Pics");
        // The link leads nowhere, so a test for existence that follows links would call the name
        // free. The plan must still count it as taken.
        stdfs::create_symlink("/nonexistent", source / "media/images/Pics/p.png");

        // Disc 2 goes into the new name as "2-03", while disc 1 is left out of it. The CD1 track
        // therefore becomes "03 - Song.mp3" and meets the source's "03 - song.mp3", which is the
        // same name once letter case is ignored.
        put(from / "Artist/Album/CD2/03 Song.mp3", unique("cd2"));
        put(from / "Artist/Album/CD1/03 Song.mp3", unique("cd1"));
        put(from / "Artist/Album/CD2/cover.jpg", slurp(scan_data / "tags/cover.jpg"));
        // The list names only the track beside it, so it is dropped as an album rip list and not
        // turned into a playlist.
        put(from / "Artist/Album/CD2/list.m3u", "03 Song.mp3\r\n");
        put(from / "Music/Unsorted/Band - Tune.mp3", unique("tune"));
        put(from / "Tagged/ffmpeg.mp3", slurp(scan_data / "tags/ffmpeg-v23.mp3"));
        put(from / "Tagged/flac.flac", slurp(scan_data / "tags/tagged.flac"));
        // The album artist in TPE2 decides the folder, not the singer in TPE1. Of "2/9" only the 2
        // is used, and disc 1 does not show in the name.
        put(from / "Tagged/various.mp3", id3({{"TPE2", "Various"},
                                              {"TPE1", "Singer"},
                                              {"TALB", "Hits"},
                                              {"TIT2", "Tune"},
                                              {"TRCK", "2/9"},
                                              {"TPOS", "1"}}) +
                                             plain());
        // A title of nothing but blanks counts as none, so the name comes from the file: track 04
        // and "Real Name".
        put(from / "Blank/Set/04 Real Name.mp3", id3({{"TIT2", "   "}}) + plain());
        // Both names end up as "_.mp3": the tab is replaced, and the space is trimmed until
        // nothing is left. The tab sorts first and keeps the name, so the other is skipped.
        put(from / "Misc/\t.mp3", unique("tab"));
        put(from / "Misc/ .mp3", unique("space"));
        put(from / "AC:DC/Live?/CON.mp3", unique("con"));
        put(from / "Band./Dots.../01 Song.mp3", unique("dots"));
        // These two differ only in letter case and would be one file on FAT. "Hello" comes first
        // in byte order and wins, though the contents differ.
        put(from / "Case/Set/Hello.mp3", unique("Hello"));
        put(from / "Case/Set/hello.mp3", unique("hello"));
        // Both files hold the same bytes, and the later one is kept because lyrics lie beside it.
        // Keeping the first would leave x.lrc without its track.
        put(from / "Dup/A/x.mp3", plain());
        put(from / "Dup/B/x.mp3", plain());
        put(from / "Dup/B/x.lrc", "[00:00.00]la\n");
        // Equal files with no companion on either side: here the first in walk order is kept.
        put(from / "Twice/A/y.mp3", unique("y"));
        put(from / "Twice/B/y.mp3", unique("y"));
        // Lyrics are imported only along with their track, and there is none of this name.
        put(from / "Lonely/none.lrc", "[00:00.00]nobody\n");
        // Two empty files have equal bytes, yet both are copied: emptiness does not make them
        // duplicates.
        put(from / "Docs/a.pdf", "");
        put(from / "Docs/b.pdf", "");
        put(from / "Docs/thing.nfo", "release notes");
        put(from / "Films/Holiday.avi", slurp(scan_data / "media/clip.avi"));
        put(from / "Films/Trip.mp4", slurp(scan_data / "media/frag.mp4"));
        // The subtitle goes with the film of the same stem, and its language mark stays in the
        // name.
        put(from / "Films/Trip.en.srt", "1\n00:00:00,000 --> 00:00:01,000\nhi\n");
        put(from / "Pics/p.png", slurp(scan_data / "tags/cover.png"));
        // A picture at the very top has no folder to name its target, so it goes to "Imported".
        put(from / "top.jpg", slurp(scan_data / "tags/back.jpg"));
        // Playlists as other players wrote them: absolute Windows paths, relative paths and
        // file: URLs, in M3U, PLS and XSPF.
        put(from / "Lists/mix.m3u",
            "#EXTM3U\r\n#EXTINF:1,x\r\nC:\\Users\\me\\Music\\Artist\\Album\\CD2\\03 Song.mp3\r\n"
            "..\\Twice\\B\\y.mp3\r\n../Case/Set/hello.mp3\r\nD:\\gone\\missing.mp3\r\n"
            "file:///C:/Users/me/Tagged/flac.flac\r\n");
        // This list would become mix.m3u8 like the M3U before it, so it is skipped as a name
        // already taken.
        put(from / "Lists/mix.pls",
            "[playlist]\nFile1=file:///C:/Users/me/Music/Band%20-%20Tune.mp3\nNumberOfEntries=1\n");
        // One of the two films is not copied because the source already has it. Its entry must
        // then point at the source's own file.
        put(from / "Lists/films.xspf",
            "<?xml version=\"1.0\"?><playlist><trackList><track><location>file:///C:/Videos/Films/Trip.mp4"
            "</location></track><track><location>file:///C:/Videos/Films/Holiday.avi</location></track>"
            "</trackList></playlist>");
        // None of its entries can be matched to an imported file, and a playlist without entries
        // is not written.
        put(from / "Lists/gone.m3u", "C:\\nothing\\here.mp3\n");
        // Left out by the walk: a hidden file, a link and a folder too deep to read.
        put(from / ".DS_Store", "x");
        stdfs::create_symlink(from / "top.jpg", from / "link.jpg");
        stdfs::path deep = from / "Deep";
        // Thirteen folders below Deep are more than the walk reads. What gets reported is the
        // folder where it stops, not the track inside.
        for (int i = 0; i < 13; ++i) deep /= "d";
        put(deep / "lost.mp3", unique("deep"));
    }
    stdfs::path from, source;
};

struct Row {
    std::string from, outcome;  // the target, or "skip: " + the reason, or "list: " + target
};

// The rows follow the order of the setup and are looked up by their first field; the order within
// the plan is checked separately.
const Row expected[] = {
    {"Artist/Album/CD2/03 Song.mp3", "media/music/Artist/Album/2-03 - Song.mp3"},
    {"Artist/Album/CD1/03 Song.mp3", "skip: already in the source: media/music/Artist/Album/03 - Song.mp3"},
    {"Artist/Album/CD2/cover.jpg", "media/music/Artist/Album/cover.jpg"},
    {"Artist/Album/CD2/list.m3u", "skip: album rip list: the album plays in order"},
    {"Music/Unsorted/Band - Tune.mp3", "media/music/Band/Unknown album/Tune.mp3"},
    {"Tagged/ffmpeg.mp3", "media/music/Band 3/Album 3/2-03 - T\xc3\xadtle v2.3.mp3"},
    {"Tagged/flac.flac", "media/music/Flac Band/Flac Album/05 - Flac Title.flac"},
    {"Tagged/various.mp3", "media/music/Various/Hits/02 - Tune.mp3"},
    {"Blank/Set/04 Real Name.mp3", "media/music/Blank/Set/04 - Real Name.mp3"},
    {"Misc/\t.mp3", "media/music/Unknown artist/Unknown album/_.mp3"},
    {"Misc/ .mp3", "skip: same name as an earlier file: media/music/Unknown artist/Unknown album/_.mp3"},
    {"AC:DC/Live?/CON.mp3", "media/music/AC_DC/Live_/CON_.mp3"},
    {"Band./Dots.../01 Song.mp3", "media/music/Band/Dots/01 - Song.mp3"},
    {"Case/Set/Hello.mp3", "media/music/Case/Set/Hello.mp3"},
    {"Case/Set/hello.mp3", "skip: same name as an earlier file: media/music/Case/Set/hello.mp3"},
    {"Dup/A/x.mp3", "skip: same file as Dup/B/x.mp3"},
    {"Dup/B/x.mp3", "media/music/Dup/B/x.mp3"},
    {"Dup/B/x.lrc", "media/music/Dup/B/x.lrc"},
    {"Twice/A/y.mp3", "media/music/Twice/A/y.mp3"},
    {"Twice/B/y.mp3", "skip: same file as Twice/A/y.mp3"},
    {"Lonely/none.lrc", "skip: not media"},
    {"Docs/a.pdf", "media/docs/Docs/a.pdf"},
    {"Docs/b.pdf", "media/docs/Docs/b.pdf"},
    {"Docs/thing.nfo", "skip: not media"},
    {"Films/Holiday.avi", "skip: already in the source as media/video/Old/clip.avi"},
    {"Films/Trip.mp4", "media/video/Films/Trip.mp4"},
    {"Films/Trip.en.srt", "media/video/Films/Trip.en.srt"},
    {"Pics/p.png", "skip: already in the source: media/images/Pics/p.png"},
    {"top.jpg", "media/images/Imported/top.jpg"},
    {"Lists/mix.m3u", "list: media/music/Playlists/mix.m3u8"},
    {"Lists/mix.pls", "skip: same name as an earlier file: media/music/Playlists/mix.m3u8"},
    {"Lists/films.xspf", "list: media/video/Playlists/films.m3u8"},
    {"Lists/gone.m3u", "skip: names no imported file"},
};

// Folds the three parts of a plan into one map from old path to outcome, so that a single table
// can describe them all.
std::map<std::string, std::string> outcomes(const imp::Plan& p) {
    std::map<std::string, std::string> out;
    auto add = [&](const std::string& from, const std::string& what) {
        // A file that is both copied and skipped would fail to go in a second time, so each path
        // can have only one outcome.
        EXPECT_TRUE(out.emplace(from, what).second) << from << " planned twice";
    };
    for (auto& c : p.copy) add(c.from, c.to);
    for (auto& s : p.skip) add(s.from, "skip: " + s.why);
    for (auto& l : p.lists) add(l.from, "list: " + l.to);
    return out;
}

TEST_F(Import, PlansEveryFileOfTheOldComputer) {
    kestrum_scan::walk::Left left;
    auto p = imp::plan(from, source, &left);
    auto got = outcomes(p);
    for (auto& row : expected) {
        auto it = got.find(row.from);
        ASSERT_NE(it, got.end()) << row.from << " is not in the plan";
        EXPECT_EQ(it->second, row.outcome) << row.from;
    }
    // Every expected row was found above, so equal counts prove that the plan holds nothing more.
    EXPECT_EQ(got.size(), std::size(expected));
    // The names the walk leaves out are returned apart from the plan, so they are not among the
    // skipped files counted above.
    EXPECT_EQ(imp::left_line(left), "left out: 1 hidden name, 1 link, 1 folder too deep to read (never imported)");
    EXPECT_EQ(imp::left_names(left), (std::vector<std::string>{"left out .DS_Store: hidden name",
                                                               "left out Deep/d/d/d/d/d/d/d/d/d/d/d/d: folder too "
                                                               "deep to read",
                                                               "left out link.jpg: link"}));

    // Music first in walk order, then the other files.
    ASSERT_FALSE(p.copy.empty());
    EXPECT_EQ(p.copy.front().from, "AC:DC/Live?/CON.mp3");
    // In byte order capitals come before small letters, so "top.jpg" follows everything in Films
    // and Pics.
    EXPECT_EQ(p.copy.back().from, "top.jpg");

    // The playlists point at the new places: the kept copy of a duplicate, the target a clash
    // left out is dropped, a missing file is dropped.
    ASSERT_EQ(p.lists.size(), 2u);
    EXPECT_EQ(p.lists[0].from, "Lists/films.xspf");
    // The entries are relative to media/video/Playlists. Holiday.avi was skipped, so its line
    // leads to the copy the source already had.
    EXPECT_EQ(p.lists[0].text, "#EXTM3U\n../Films/Trip.mp4\n../Old/clip.avi\n");
    EXPECT_EQ(
        p.lists[1].text,
        "#EXTM3U\n../Artist/Album/2-03 - Song.mp3\n../Twice/A/y.mp3\n../Flac Band/Flac Album/05 - Flac Title.flac\n");

    // Planning reads only: a second plan over the unchanged folders is equal.
    EXPECT_EQ(imp::plan(from, source), p);
}

TEST_F(Import, EmptyFromGivesAnEmptyPlan) {
    stdfs::create_directories(root / "empty");
    // The source is full of files here, and none of them may show up in the plan.
    EXPECT_EQ(imp::plan(root / "empty", source), imp::Plan{});
}

TEST_F(Import, ChecksRefuseBadFolderPairs) {
    // The mount points are passed in, so the rule about mounted volumes can be tested without
    // mounting anything.
    auto msg = [&](const stdfs::path& f, const stdfs::path& s, std::vector<stdfs::path> mounts = {}) {
        auto r = imp::run::check(f, s, mounts);
        return r ? std::string("ok") : r.error();
    };
    // The refusals for an overlap, a missing kestrum.toml and a mounted volume print resolved
    // paths; those for a folder that is absent or is no folder print the path as given.
    auto canon = [](const stdfs::path& p) { return stdfs::canonical(p).string(); };
    EXPECT_EQ(msg(root / "nope", source), "from " + (root / "nope").string() + ": No such file or directory");
    put(root / "afile", "x");
    EXPECT_EQ(msg(root / "afile", source), "from " + (root / "afile").string() + ": Not a directory");
    EXPECT_EQ(msg(from, root / "nosrc"), "source " + (root / "nosrc").string() + ": No such file or directory");
    // Two swapped arguments are caught here: the old computer's folder has no kestrum.toml, so
    // nothing can be imported into it.
    EXPECT_EQ(msg(source, from), canon(from) + ": no kestrum.toml; run `new` first");
    // Any volume that holds the source counts, not just one mounted exactly there: root lies above
    // it.
    EXPECT_EQ(msg(from, source, {root}),
              canon(source) + ": on the mounted volume " + canon(root) + "; import into a source folder, then apply");
    EXPECT_EQ(msg(source, source), canon(source) + " and " + canon(source) + " overlap");
    // Gives the inner folder its kestrum.toml, so that only the overlap is left to refuse it.
    put(from / "inner/kestrum.toml", "");
    EXPECT_EQ(msg(from, from / "inner"), canon(from) + " and " + canon(from / "inner") + " overlap");
    // A mounted volume that does not hold the source is no hindrance.
    EXPECT_EQ(msg(from, source, {root / "elsewhere"}), "ok");
}

// `from` may be a folder of the source under another name: the import would copy the source
// into itself.
TEST_F(Import, ABindMountOfTheSourceAsFromOverlaps) {
    auto view = root / "view";
    stdfs::create_directories(view);
    if (::mount((source / "media").c_str(), view.c_str(), nullptr, MS_BIND, nullptr) != 0)
        GTEST_SKIP() << "cannot bind-mount here (needs CAP_SYS_ADMIN)";
    // The check runs while the mount is in place, and the mount is undone before the assertions,
    // because a failing ASSERT returns at once and would leave it behind.
    auto r = imp::run::check(view, source, {});
    ::umount2(view.c_str(), MNT_DETACH);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), view.string() + " and " + stdfs::canonical(source).string() + " overlap");
}

// A target that something else creates after planning is never replaced.
TEST_F(Import, NothingIsOverwrittenWhenATargetAppears) {
    // The plan has to be made first: had the two files below been there already, their targets
    // would be skipped and never tried.
    auto p = imp::plan(from, source);
    put(source / "media/music/Various/Hits/02 - Tune.mp3", "theirs");
    put(source / "media/video/Playlists/films.m3u8", "theirs too");
    std::vector<std::string> started;
    auto w = imp::run::write_plan(p, from, source, [&](const std::string& to) { started.push_back(to); });
    // The callback is told of each copy and each playlist as it is started, so the two that fail
    // are counted as well.
    EXPECT_EQ(started.size(), p.copy.size() + p.lists.size());
    EXPECT_EQ(w.files, p.copy.size() + p.lists.size() - 2);
    using F = std::pair<std::string, std::string>;
    // Each failure pairs the target with its reason, and the copies come before the playlists.
    EXPECT_EQ(w.failures, (std::vector<F>{{"media/music/Various/Hits/02 - Tune.mp3", imp::run::appeared},
                                          {"media/video/Playlists/films.m3u8", imp::run::appeared}}));
    EXPECT_EQ(slurp(source / "media/music/Various/Hits/02 - Tune.mp3"), "theirs");
    EXPECT_EQ(slurp(source / "media/video/Playlists/films.m3u8"), "theirs too");

    // The last step itself never replaces either: a name taken while the bytes were written.
    put(root / "a.mp3", "ours");
    put(root / "b.mp3", "theirs");
    auto r = kestrum_manager::apply::copy_chunked(root / "a.mp3", root / "b.mp3", nullptr,
                                                  kestrum_manager::apply::Finish::keep);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, imp::run::appeared);
    EXPECT_EQ(slurp(root / "b.mp3"), "theirs");
    // The name turned out to be taken only at the last step, when the bytes were complete, so they
    // are still there under the temporary name.
    EXPECT_EQ(slurp(root / "b.mp3.kqpart"), "ours");
}

// A copy stopped after its last byte but before its rename leaves the whole file under its
// temporary name; that is no file of the source, so the next run copies the film again.
TEST_F(Import, ALeftoverTemporaryCopyInTheSourceIsNoDuplicate) {
    put(source / "media/video/Films/Trip.mp4.kqpart", slurp(from / "Films/Trip.mp4"));
    auto o = outcomes(imp::plan(from, source));
    // A path absent from the plan would give an empty string here and fail the comparison. Had the
    // leftover been counted as a file of the source, the film would be skipped for its equal
    // bytes.
    EXPECT_EQ(o["Films/Trip.mp4"], "media/video/Films/Trip.mp4");
}

TEST_F(Import, PlaylistWriteReusesItsLeftoverAndNeverReplaces) {
    // The leftover is longer than the new text on purpose: if it were not emptied first, its tail
    // would follow the playlist.
    put(root / "l/mix.m3u8.kqpart", "an older, longer leftover of a failed write\n");
    auto w = imp::run::write_one(root / "l/mix.m3u8", "#EXTM3U\n../a.mp3\n");
    ASSERT_TRUE(w) << w.error().text;
    // The result is the number of bytes written: 8 for the header line and 9 for the entry.
    EXPECT_EQ(*w, 17u);
    EXPECT_EQ(slurp(root / "l/mix.m3u8"), "#EXTM3U\n../a.mp3\n");
    EXPECT_FALSE(stdfs::exists(root / "l/mix.m3u8.kqpart"));
    // The finished playlist now holds the name, so even our own second write is refused and the
    // first text stays.
    auto again = imp::run::write_one(root / "l/mix.m3u8", "#EXTM3U\n");
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().text, imp::run::appeared);
    EXPECT_EQ(slurp(root / "l/mix.m3u8"), "#EXTM3U\n../a.mp3\n");
}

using sticks::Ran;

// Every file below the folder with its bytes.
std::map<std::string, std::string> listing(const stdfs::path& dir) {
    // Links are recorded as "link" and not read, since the source holds one that leads nowhere.
    // Folders are left out, so this listing does not notice a new empty one.
    std::map<std::string, std::string> out;
    for (auto& e : stdfs::recursive_directory_iterator(dir))
        if (!e.is_directory()) out[stdfs::relative(e.path(), dir).string()] = e.is_symlink() ? "link" : slurp(e.path());
    return out;
}

TEST_F(Import, ProgramPlansReadOnlyThenCopiesVerifiedThenFindsEverythingThere) {
    auto before = listing(source);
    auto dry = sticks::manager({"import", from.string(), source.string()});
    ASSERT_EQ(dry.code, 0) << dry.err;
    EXPECT_EQ(listing(source), before) << "a plan without --yes wrote";
    // The dry run changed nothing, so a plan made now equals the one the program has just printed,
    // and its counts can be used in the expected output.
    auto p = imp::plan(from, source);
    EXPECT_NE(dry.out.find("copy Tagged/various.mp3 -> media/music/Various/Hits/02 - Tune.mp3\n"), std::string::npos);
    // The list has five lines for files, but one was skipped as a name clash and one does not
    // exist, so 3 entries remain.
    EXPECT_NE(dry.out.find("list Lists/mix.m3u -> media/music/Playlists/mix.m3u8 (3 entries)\n"), std::string::npos);
    EXPECT_NE(dry.out.find("skip Docs/thing.nfo: not media\n"), std::string::npos);
    EXPECT_TRUE(dry.out.ends_with(
        "left out .DS_Store: hidden name\n"
        "left out Deep/d/d/d/d/d/d/d/d/d/d/d/d: folder too deep to read\n"
        "left out link.jpg: link\n"
        "left out: 1 hidden name, 1 link, 1 folder too deep to read (never imported)\n" +
        std::to_string(p.copy.size()) + " to copy, 2 playlists to write, " + std::to_string(p.skip.size()) +
        " skipped\n(read only; nothing written; add --yes to copy)\n"))
        << dry.out;

    auto yes = sticks::manager({"import", from.string(), source.string(), "--yes"});
    ASSERT_EQ(yes.code, 0) << yes.err;
    // The count covers the copies and the two playlists together.
    EXPECT_NE(yes.out.find("wrote " + std::to_string(p.copy.size() + 2) + " files, "), std::string::npos) << yes.out;
    for (auto& c : p.copy) EXPECT_TRUE(sticks::cmp(from / c.from, source / c.to)) << c.to;
    for (auto& l : p.lists) EXPECT_EQ(slurp(source / l.to), l.text);

    // The source scans to the expected library, and every playlist resolves in it.
    auto scan = kestrum_scan::scan(source);
    std::set<std::string> paths;
    for (auto& e : scan.entries) paths.insert(e.path);
    for (auto& c : p.copy) {
        // Lyrics, subtitles and covers belong to another entry of the library and have none of
        // their own, so they are not looked up.
        bool companion = c.to.ends_with(".lrc") || c.to.ends_with(".srt") || c.to.ends_with("cover.jpg");
        EXPECT_TRUE(companion || paths.contains(c.to)) << c.to;
    }
    ASSERT_EQ(scan.playlists.size(), 2u);
    for (auto& pl : scan.playlists) {
        // Only two playlists exist, and the plan holds films before mix, so any name but "mix"
        // means the first.
        auto& want = pl.name == "mix" ? p.lists[1] : p.lists[0];
        // The header line is taken off, so the mix must scan to 4 - 1 = 3 entries. A smaller
        // number would mean that a relative path did not resolve.
        auto lines = std::count(want.text.begin(), want.text.end(), '\n') - 1;
        EXPECT_EQ(static_cast<long>(pl.entries.size()), lines) << pl.path;
    }
    auto various = std::find_if(scan.entries.begin(), scan.entries.end(),
                                [](auto& e) { return e.path == "media/music/Various/Hits/02 - Tune.mp3"; });
    ASSERT_NE(various, scan.entries.end());
    // The scan must read the album artist the import used for the folder, not the singer of the
    // track.
    EXPECT_EQ(various->artist, "Various");
    auto trip = std::find_if(scan.entries.begin(), scan.entries.end(),
                             [](auto& e) { return e.path == "media/video/Films/Trip.mp4"; });
    ASSERT_NE(trip, scan.entries.end());
    // The subtitle was copied under the same stem as its film, which is how the scan ties the two
    // together.
    ASSERT_EQ(trip->subs.size(), 1u);

    // Again: nothing to copy, every file named as already in the source.
    auto after = listing(source);
    auto again = sticks::manager({"import", from.string(), source.string(), "--yes"});
    ASSERT_EQ(again.code, 0) << again.err;
    // The leading line break keeps a count such as "10 to copy" from matching.
    EXPECT_NE(again.out.find("\n0 to copy, 0 playlists to write, "), std::string::npos) << again.out;
    EXPECT_NE(again.out.find("wrote 0 files, 0 B; 0 failed\n"), std::string::npos);
    auto second = imp::plan(from, source);
    for (auto& c : p.copy) {
        auto it = std::find_if(second.skip.begin(), second.skip.end(), [&](auto& s) { return s.from == c.from; });
        ASSERT_NE(it, second.skip.end()) << c.from;
        // Only the start is compared, because the reason has two forms: one for a target name
        // already taken and one for equal bytes under another name.
        EXPECT_TRUE(it->why.starts_with("already in the source")) << c.from << ": " << it->why;
    }
    // The second run had --yes too, so this shows that repeating an import leaves the source as it
    // was.
    EXPECT_EQ(listing(source), after);
}

TEST_F(Import, ProgramRefusalsGoThroughTheUsage) {
    auto r = sticks::manager({"import", source.string(), source.string()});
    EXPECT_EQ(r.code, 2);
    // The overlap is found on resolved paths. Only the start of the message is pinned here, and
    // the usage text comes after it.
    EXPECT_TRUE(r.err.starts_with(stdfs::canonical(source).string() + " and ")) << r.err;
    EXPECT_NE(r.err.find("\nusage:\n"), std::string::npos);
    auto empty = root / "nothing";
    stdfs::create_directories(empty);
    auto none = sticks::manager({"import", empty.string(), source.string(), "--yes"});
    EXPECT_EQ(none.code, 0) << none.err;
    // Nothing to import is no failure, so the run ends with 0. No line about names left out is
    // printed when there are none.
    EXPECT_EQ(none.out, "0 to copy, 0 playlists to write, 0 skipped\nwrote 0 files, 0 B; 0 failed\n");
}

// Titles whose names are too long in bytes for Linux (CJK, emoji) though short enough in
// UTF-16 units: cut so the source holds them, imported whole, and found there the next time.
TEST_F(Import, LongNonLatinTitlesAreImportedAndFoundTheNextTime) {
    auto times = [](std::string_view unit, int n) {
        std::string s;
        for (int i = 0; i < n; ++i) s += unit;
        return s;
    };
    auto old = root / "old3";
    const std::string cjk = "\xe6\x97\xa5", emoji = "\xf0\x9f\x8e\xb5";
    // With the track number and the extension this title would need 5 + 279 + 4 = 288 bytes, so it
    // has to be cut; the emoji title alone takes 800. The third one, at 249 bytes, fits as it is.
    put(old / "Band/Album/01 a.mp3", id3_build::utf8_tag({{"TIT2", times(cjk, 93)}}) + plain());
    put(old / "Band/Album/02 b.mp3", id3_build::utf8_tag({{"TIT2", times(emoji, 200)}}) + plain());
    put(old / "Band/Album/03 c.mp3", id3_build::utf8_tag({{"TIT2", times(cjk, 80)}}) + plain());
    auto p = imp::plan(old, source);
    ASSERT_EQ(p.copy.size(), 3u);
    for (auto& c : p.copy) {
        auto name = c.to.substr(c.to.rfind('/') + 1);
        // A file system would refuse a longer name, and the extension must survive the cut for the
        // copy still to count as music.
        EXPECT_LE(name.size(), 255u) << name;
        EXPECT_TRUE(name.ends_with(".mp3")) << name;
    }
    auto yes = sticks::manager({"import", old.string(), source.string(), "--yes"});
    ASSERT_EQ(yes.code, 0) << yes.err;
    EXPECT_NE(yes.out.find("wrote 3 files, "), std::string::npos) << yes.out;
    for (auto& c : p.copy) EXPECT_TRUE(sticks::cmp(old / c.from, source / kestrum_sys::fs::from_utf8(c.to))) << c.to;
    auto again = sticks::manager({"import", old.string(), source.string(), "--yes"});
    ASSERT_EQ(again.code, 0) << again.err;
    // The second run finds the tracks only if a title is cut to the same name each time; otherwise
    // it would copy them again.
    EXPECT_NE(again.out.find("0 to copy, 0 playlists to write, 3 skipped\nwrote 0 files, 0 B; 0 failed\n"),
              std::string::npos)
        << again.out;
}

// Names from the old computer never break the plan's lines or reach the terminal as controls.
TEST_F(Import, PlanLinesShowControlCharactersOfNames) {
    auto old = root / "old4";
    put(old / "Docs/two\nlines.pdf", "a");
    // The source side of the line shows the control character as an escape, while the target gets
    // "_" for it. Only the escape byte is replaced; the "[2J" after it is plain text and stays.
    put(old / "Docs/esc\x1b[2J.pdf", "b");
    auto dry = sticks::manager({"import", old.string(), source.string()});
    ASSERT_EQ(dry.code, 0) << dry.err;
    // The whole output is compared, so a raw line break from a name could not slip in between the
    // lines.
    EXPECT_EQ(dry.out,
              "copy Docs/esc\\x1b[2J.pdf -> media/docs/Docs/esc_[2J.pdf\n"
              "copy Docs/two\\nlines.pdf -> media/docs/Docs/two_lines.pdf\n"
              "2 to copy, 0 playlists to write, 0 skipped\n(read only; nothing written; add --yes to copy)\n");
}

// Unreadable and vanished files and a full disk: each fails with its reason, the rest lands,
// and the program ends with the failure message and exit code 2.
TEST_F(Import, FailuresOfSingleFilesLetTheRestGoOn) {
    auto small = root / "small";
    // The source itself lives on this small disk, so the 3 MiB film cannot fit while the two
    // tracks can.
    kq_test::Mounted disk(kq_test::Mounted::Kind::tmpfs, small, 1);
    if (!disk) GTEST_SKIP() << disk.why();
    auto src = disk.root();
    put(src / "kestrum.toml", "label = \"Tiny\"\n");
    auto old = root / "old2";
    put(old / "Band/Album/01 One.mp3", unique("one"));
    put(old / "Band/Album/02 Two.mp3", unique("two"));
    put(old / "Films/huge.mp4", sticks::noise(3 << 20, 7));
    put(old / "Docs/gone.pdf", "soon gone");
    // Opening a pipe that has no writer would block the run, so the walk has to leave it out by
    // its type before anything reads it.
    ASSERT_EQ(mkfifo((old / "Docs/pipe.pdf").c_str(), 0644), 0);

    kestrum_scan::walk::Left left;
    auto p = imp::plan(old, src, &left);
    // A pipe is no file: it is left out with the names the walk does not import.
    EXPECT_EQ(imp::left_names(left), std::vector<std::string>{"left out Docs/pipe.pdf: pipe, socket or device"});
    // Removed between planning and writing, so the plan still lists it and the copy is what fails.
    stdfs::remove(old / "Docs/gone.pdf");
    auto w = imp::run::write_plan(p, old, src, [](const std::string&) {});
    EXPECT_EQ(w.files, 2u);
    ASSERT_EQ(w.failures.size(), 2u);
    // Looked up by target, so the order of the two failures does not matter here.
    std::map<std::string, std::string> why(w.failures.begin(), w.failures.end());
    EXPECT_EQ(why["media/docs/Docs/gone.pdf"], "No such file or directory");
    EXPECT_EQ(why["media/video/Films/huge.mp4"], "No space left on device");
    EXPECT_TRUE(sticks::cmp(old / "Band/Album/02 Two.mp3", src / "media/music/Band/Album/02 - Two.mp3"));
    // A copy that ran out of space must not leave part of a film under its final name, where the
    // next run would take it for the whole one.
    EXPECT_FALSE(stdfs::exists(src / "media/video/Films/huge.mp4"));

    auto r = sticks::manager({"import", old.string(), src.string(), "--yes"});
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.out.find("left out Docs/pipe.pdf: pipe, socket or device\n"), std::string::npos) << r.out;
    // The tracks are in the source by now and the removed document is no longer planned, so the
    // film is the only one tried, and it fails again.
    EXPECT_NE(r.out.find("wrote 0 files, 0 B; 1 failed\n"), std::string::npos) << r.out;
    // Each failed target comes first with its reason, then the summary, and the usage follows as
    // it does for refusals.
    EXPECT_TRUE(
        r.err.starts_with("failed media/video/Films/huge.mp4: No space left on device\n"
                          "some copies failed; run import again to finish\nusage:\n"))
        << r.err;

    // With the full disk out of the way, an import beside a pipe ends cleanly.
    auto roomy = root / "roomy";
    put(roomy / "kestrum.toml", "label = \"Roomy\"\n");
    stdfs::remove(old / "Films/huge.mp4");
    auto clean = sticks::manager({"import", old.string(), roomy.string(), "--yes"});
    // A name left out is only reported; by itself it does not make the run fail.
    EXPECT_EQ(clean.code, 0) << clean.err;
    EXPECT_NE(clean.out.find("left out Docs/pipe.pdf: pipe, socket or device\n"
                             "left out: 1 pipe, socket or device (never imported)\n"),
              std::string::npos)
        << clean.out;
    // This source is new, so both tracks are copied again, and with the film and the document gone
    // nothing else is.
    EXPECT_NE(clean.out.find("wrote 2 files, "), std::string::npos) << clean.out;
}

}  // namespace
