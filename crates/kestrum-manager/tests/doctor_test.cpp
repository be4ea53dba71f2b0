// The health check on a stick made with every problem its checks name, on a clean packed
// stick, on small cases of each rule, and through the real program, which must write nothing.
#include "kestrum_manager/doctor/doctor.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <map>

#include "id3_build.hpp"
#include "kestrum_manager/prepare/pack.hpp"
#include "kestrum_scan/index.hpp"
#include "sticks.hpp"

namespace doctor = kestrum_manager::doctor;
namespace stdfs = std::filesystem;
using doctor::Finding;
using doctor::Level;
using sticks::put;
using sticks::slurp;

namespace {

// The fixtures are borrowed from the scan crate's own test data. KESTRUM_SOURCE_DIR has to expand
// to a string literal, because it is joined to the path by literal concatenation.
const stdfs::path scan_data = KESTRUM_SOURCE_DIR "/crates/kestrum-scan/tests/data";

// Puts an ID3 tag in front of the same plain audio each time. The seed, in a TXXX frame, makes the
// bytes differ between files, so two tones with different seeds do not count as one file stored
// twice. The NUL between description and value is appended as a char because a C literal with a
// NUL inside would be cut short there.
std::string tone(const std::string& seed, std::vector<std::pair<std::string, std::string>> frames = {}) {
    frames.emplace_back("TXXX", std::string("note") + '\0' + seed);
    return id3_build::tag(frames) + slurp(scan_data / "scan/plain.mp3");
}

// The real FLAC with its STREAMINFO claiming `secs` seconds of audio.
std::string flac_of(std::uint64_t secs) {
    // STREAMINFO begins at byte 8, after the 4-byte marker and the 4-byte block header. The 20-bit
    // sample rate starts 10 bytes into it, at byte 18, and the 36-bit sample total fills the low
    // half of byte 21 and bytes 22 to 25.
    auto f = slurp(scan_data / "media/beside/Album.flac");
    // The step through unsigned char matters where char is signed: a byte such as 0xC4 would
    // otherwise widen to a huge value and spoil the shifts.
    auto at = [&](std::size_t i) { return static_cast<std::uint64_t>(static_cast<unsigned char>(f[i])); };
    std::uint64_t rate = (at(18) << 12) | (at(19) << 4) | (at(20) >> 4);
    std::uint64_t total = rate * secs;
    // The high half of byte 21 belongs to the bits-per-sample field and is kept. At 44100 Hz, for
    // example, 300 seconds make 13230000 samples, 0xC9DFB0, so the low half becomes 0 and the next
    // four bytes become 00 C9 DF B0.
    f[21] = static_cast<char>((at(21) & 0xF0) | ((total >> 32) & 0x0F));
    for (int i = 0; i < 4; ++i) f[22 + i] = static_cast<char>(total >> (24 - 8 * i));
    return f;
}

using sticks::Ran;

// Every entry below the folder with its type, size, time and bytes (files up to 1 MiB).
std::map<std::string, std::string> listing(const stdfs::path& dir) {
    // Two of these maps are compared to prove that nothing was written. The time down to
    // nanoseconds shows up even a rewrite with equal bytes, and the relative path as key makes the
    // comparison independent of the order in which the folder is walked.
    std::map<std::string, std::string> out;
    for (auto& e : stdfs::recursive_directory_iterator(dir)) {
        struct stat st {};
        // lstat describes a link itself, not what it points at.
        lstat(e.path().c_str(), &st);
        std::string facts = std::to_string(st.st_mode) + " " + std::to_string(st.st_size) + " " +
                            std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
        // The size limit keeps the sparse 5 GiB file of the problem stick from being read into
        // memory; such a file is compared by type, size and time alone.
        if (S_ISREG(st.st_mode) && st.st_size <= (1 << 20)) facts += " " + slurp(e.path());
        out[stdfs::relative(e.path(), dir).string()] = facts;
    }
    return out;
}

class Doctor : public sticks::Temp {};

// The problem stick: every check has something to say, and there is no kestrum.toml.
void problem_stick(const stdfs::path& s) {
    // The capital M makes this another folder than media/music, so the launcher does not see the
    // file. This and the Read.txt pair need a file system that tells case apart. The two folder
    // spellings are not counted among the names that differ only by case.
    put(s / "media/Music/x.mp3", tone("capital"));
    stdfs::create_directories(s / "media/video/Big");
    { std::ofstream(s / "media/video/Big/huge.mkv"); }
    // With no content behind its size, this one file yields two findings: over 4 GiB, and no
    // length shown.
    stdfs::resize_file(s / "media/video/Big/huge.mkv", 5ULL << 30);  // sparse
    // 11 characters of "media/docs/", 200 of folder, a slash and 58 of file name make 270, over
    // the limit of 240, while each single name stays below the 255 bytes that Linux file systems
    // commonly allow.
    put(s / "media/docs" / std::string(200, 'L') / (std::string(54, 'n') + ".txt"), "long");
    put(s / "media/docs/a.pdf", sticks::noise(1500, 5));
    put(s / "media/docs/copy/a.pdf", sticks::noise(1500, 5));
    put(s / "media/docs/a:b.txt", "x");
    put(s / "media/docs/Read.txt", "one");
    put(s / "media/docs/read.txt", "two");
    put(s / "media/docs/empty.txt", "");
    put(s / "media/music/Lists/gone.m3u", "lost1.mp3\nlost2.mp3\n");
    put(s / "media/video/Old/clip.avi", slurp(scan_data / "media/clip.avi"));
    // The cue sheet written next starts its second track at 05:00:00, which is 300 seconds,
    // exactly the length claimed here. A chapter that begins right at the end therefore already
    // counts as past it.
    put(s / "media/music/Band/Live/Album.flac", flac_of(300));
    put(s / "media/music/Band/Live/Album.cue",
        "FILE \"Album.flac\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n  TRACK 02 AUDIO\n    INDEX 01 05:00:00\n");
    put(s / "media/music/Band/Live/info.nfo", "ripped by");
    // The Help album carries several findings at once: tracks 1, 2 and 4 are numbered and Bonus is
    // not, track 4 has an extreme gain, Nothing.lrc matches no track, and one copy is unfinished.
    // The lyrics for 01 One do match, so they must stay out of the report.
    put(s / "media/music/Beatles/Help/01 One.mp3", tone("1"));
    put(s / "media/music/Beatles/Help/01 One.lrc", "[00:00.00]one\n");
    put(s / "media/music/Beatles/Help/02 Two.mp3", tone("2"));
    put(s / "media/music/Beatles/Help/04 Four.mp3",
        tone("4", {{"TXXX", std::string("REPLAYGAIN_TRACK_GAIN") + '\0' + "-25.00 dB"}}));
    put(s / "media/music/Beatles/Help/Bonus.mp3", tone("bonus"));
    put(s / "media/music/Beatles/Help/Nothing.lrc", "[00:00.00]none\n");
    put(s / "media/music/Beatles/Help/03 Three.mp3.kqpart", "half");
    // Both files start with 01, so one track number is used twice. The artist folder also differs
    // from Beatles only by its article, which gives the finding about spellings.
    put(s / "media/music/The Beatles/Abbey Road/01 Come.mp3", tone("come"));
    put(s / "media/music/The Beatles/Abbey Road/01 Come Together.mp3", tone("together"));
    put(s / "media/music/loose.mp3", tone("loose"));
    // The cache has to be written while the stick is otherwise complete, so that the change after
    // it is the single mismatch. A failing ASSERT returns from this helper only, which is why the
    // helper returns void.
    ASSERT_TRUE(kestrum_scan::index::write(s));
    // Changed after the last pack: the cache no longer matches it.
    put(s / "media/music/Beatles/Help/02 Two.mp3", tone("2") + "grown");
}

TEST_F(Doctor, ProblemStickGivesEveryFindingAtItsLevel) {
    auto s = root / "stick";
    problem_stick(s);
    const std::string longp = "media/docs/" + std::string(200, 'L') + "/" + std::string(54, 'n') + ".txt";
    // The order is part of the expectation: Errors come first, then Warns, then Infos. The
    // plus-minus sign is split from the 20 after it because a hex escape takes in every hex digit
    // that follows, so the digits would become part of the escape.
    const std::vector<Finding> want = {
        {"no kestrum.toml (run `new` on a source, then `apply`)", Level::Error},
        {"no launcher/ folder (nothing to double-click)", Level::Warn},
        {"1 unfinished copies (re-run apply): media/music/Beatles/Help/03 Three.mp3.kqpart", Level::Warn},
        {"1 names Windows/FAT cannot hold: media/docs/a:b.txt", Level::Warn},
        {"1 names that differ only by case: media/docs/Read.txt | media/docs/read.txt", Level::Warn},
        {"2 files the launcher ignores: media/Music/x.mp3, media/music/Band/Live/info.nfo", Level::Warn},
        {"1 lyrics or subtitles no track or video uses (rename to match it): media/music/Beatles/Help/Nothing.lrc",
         Level::Warn},
        {"1 empty files: media/docs/empty.txt", Level::Warn},
        {"1 playlists with lost entries: media/music/Lists/gone.m3u (2 of 2 missing)", Level::Warn},
        {"1 tracks with chapters past their end (wrong cue sheet?): media/music/Band/Live/Album.flac", Level::Warn},
        {"1 videos that may not play in every browser: media/video/Old/clip.avi (AVI; try H.264 video in .mp4)",
         Level::Warn},
        {"1 album track numbers used twice (two rips in one folder?): The Beatles / Abbey Road #1", Level::Warn},
        {"1 artists spelled two ways (merge the folders or tags): Beatles = The Beatles", Level::Warn},
        {"1 tracks with ReplayGain beyond \xc2\xb1"
         "20 dB (bad tag?): media/music/Beatles/Help/04 Four.mp3",
         Level::Warn},
        {"1 files stored twice (1.5 kB spent twice): media/docs/copy/a.pdf = media/docs/a.pdf", Level::Info},
        {"1 files over 4 GiB (a FAT32 stick cannot hold them; exFAT can): media/video/Big/huge.mkv", Level::Info},
        {"1 paths over 240 characters (Windows may not open or copy them; shorten folder names): " + longp,
         Level::Info},
        {"1 tracks with no length shown: media/video/Big/huge.mkv", Level::Info},
        {"1 tracks under Unknown artist or album (file as media/music/<artist>/<album>/ or tag them): "
         "media/music/loose.mp3",
         Level::Info},
        {"1 albums where only some tracks have a number (the rest play last): Beatles / Help", Level::Info},
        {"1 files cache/index.tsv no longer matches (pack again): media/music/Beatles/Help/02 Two.mp3", Level::Info},
        {"4 albums with no cover: Band / Live, Beatles / Help, The Beatles / Abbey Road, ...", Level::Info},
    };
    auto got = doctor::check(s);
    // Fatal on purpose: the loop below indexes got by the length of want, so a shorter result must
    // stop here.
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(got[i], want[i]) << i << ": " << got[i].text;

    // The program prints the same report, exits 1 for the Error and changes nothing on the stick.
    auto before = listing(s);
    auto r = sticks::manager({"doctor", s.string()});
    EXPECT_EQ(r.code, 1) << r.err;
    // The level word is padded to six columns, which gives "error " one space and "warn  " two.
    EXPECT_TRUE(
        r.out.starts_with("error no kestrum.toml (run `new` on a source, then `apply`)\n"
                          "warn  no launcher/ folder (nothing to double-click)\n"))
        << r.out;
    EXPECT_TRUE(
        r.out.ends_with("\ninfo  4 albums with no cover: Band / Live, Beatles / Help, The Beatles / Abbey Road, "
                        "...\n(read only; nothing written)\n"))
        << r.out;
    EXPECT_EQ(listing(s), before) << "doctor changed the stick";
}

// A packed source of real tagged music with its cover: nothing above Info.
TEST_F(Doctor, CleanPackedStickHasNothingToFix) {
    auto s = root / "clean";
    // With a label, a launcher and a cache in place, the checks for a missing one of these have
    // nothing to say. The label is given here; the other two come from the pack call below.
    put(s / "kestrum.toml", "label = \"Car\"\nname = \"Ours\"\n");
    put(s / "media/music/Tag Artist/Tag Album/07 - Tagged Title.mp3", slurp(scan_data / "scan/tagged.mp3"));
    put(s / "media/music/Tag Artist/Tag Album/cover.jpg", slurp(scan_data / "tags/cover.jpg"));
    put(s / "media/music/Flac Band/Flac Album/05 - Flac Title.flac", slurp(scan_data / "tags/tagged.flac"));
    put(s / "media/video/Trip/Trip.mp4", slurp(scan_data / "media/frag.mp4"));
    // Stubs of a few bytes stand in for the launcher programs that pack takes from the folder
    // given as its second argument.
    put(root / "bin/kestrum-launcher", "#!/bin/sh\n");
    put(root / "bin/kestrum-launcher.exe", "MZ");
    auto packed = kestrum_manager::pack::pack(s, root / "bin", {});
    ASSERT_TRUE(packed) << packed.error();
    // Infos are allowed here, so a harmless remark does not break the test, and an empty result
    // passes as well.
    for (auto& f : doctor::check(s)) EXPECT_EQ(f.level, Level::Info) << f.text;
    // Taken after pack, which does write to the stick; only the doctor run that follows must leave
    // it alone.
    auto before = listing(s);
    auto r = sticks::manager({"doctor", s.string()});
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    // This ending fits both forms of the report, the one with findings and the one that says there
    // is nothing to fix.
    EXPECT_TRUE(r.out.ends_with("nothing written)\n")) << r.out;
    EXPECT_EQ(listing(s), before);
}

// The steps share the folder root/new and build on what the step before left there, so their order
// matters: a launcher folder made in one step silences its Warn in all the later ones.
TEST_F(Doctor, SmallCases) {
    // An empty folder: two Errors, in this order, and nothing else.
    stdfs::create_directories(root / "empty");
    // The missing launcher/ folder is not mentioned while media/ itself is missing.
    EXPECT_EQ(doctor::check(root / "empty"),
              (doctor::Findings{{"no kestrum.toml (run `new` on a source, then `apply`)", Level::Error},
                                {"no media/ folder", Level::Error}}));
    // A new source without music: only the launcher, and the label when it has none.
    put(root / "new/kestrum.toml", "label = \"A\"\n");
    stdfs::create_directories(root / "new/media/music");
    EXPECT_EQ(doctor::check(root / "new"),
              (doctor::Findings{{"no launcher/ folder (nothing to double-click)", Level::Warn}}));
    // The flag in the pair stays true although there is a Warn. The text has no line break at its
    // end; the program's own output does have one.
    EXPECT_EQ(
        doctor::report_text::report(root / "new"),
        std::pair(std::string("warn  no launcher/ folder (nothing to double-click)\n(read only; nothing written)"),
                  true));
    // Replacing the whole file drops the label, and creating launcher/ removes the earlier Warn,
    // so the label finding stands alone.
    put(root / "new/kestrum.toml", "name = \"A\"\n");
    stdfs::create_directories(root / "new/launcher");
    EXPECT_EQ(doctor::check(root / "new"),
              (doctor::Findings{{"kestrum.toml has no label, so `apply` cannot target it", Level::Warn}}));
    put(root / "new/kestrum.toml", "label = \"A\"\n");
    EXPECT_EQ(doctor::report_text::report(root / "new"),
              std::pair(std::string("ok    nothing to fix (read only; nothing written)"), true));
    // Names from the stick never break the report's lines or reach the terminal as controls.
    put(root / "new/media/two\nlines\x1b[2J.bin", "x");
    // One file gives two findings, and its line break and escape byte come out as visible \n and
    // \x1b in both.
    EXPECT_EQ(doctor::report_text::report(root / "new"),
              std::pair(std::string("warn  1 names Windows/FAT cannot hold: media/two\\nlines\\x1b[2J.bin\n"
                                    "warn  1 files the launcher ignores: media/two\\nlines\\x1b[2J.bin\n"
                                    "(read only; nothing written)"),
                        true));
    // Removed so that the exact comparison below sees nothing but the empty file.
    stdfs::remove(root / "new/media/two\nlines\x1b[2J.bin");
    // An empty file one folder deeper than the walk of the whole folder reaches, which the scan
    // of media/ still lists, is found all the same.
    const std::string deep = "media/docs/1/2/3/4/5/6/7/8/9/10/11/empty.txt";
    // Eleven folders below media/docs are still listed by the scan; a later test uses twelve,
    // which is reported as nested too deep.
    put(root / "new" / deep, "");
    EXPECT_EQ(doctor::check(root / "new"), (doctor::Findings{{"1 empty files: " + deep, Level::Warn}}));

    // Counted texts: at most three items, then ", ...".
    doctor::Findings f;
    // The number in front counts all five items even though three are shown. An empty list, as in
    // the next call, adds no finding at all, so callers need not test for that.
    doctor::push(f, Level::Warn, "empty files", {"a", "b", "c", "d", "e"});
    doctor::push(f, Level::Warn, "nothing", {});
    EXPECT_EQ(f, (doctor::Findings{{"5 empty files: a, b, c, ...", Level::Warn}}));
}

TEST_F(Doctor, GainLimitCacheAndCovers) {
    auto s = root / "s";
    put(s / "kestrum.toml", "label = \"A\"\n");
    stdfs::create_directories(s / "launcher");
    // Builds the frame list for one ReplayGain value; in a TXXX frame the description and the
    // value are separated by a NUL.
    auto gain = [](const char* v) {
        return std::vector<std::pair<std::string, std::string>>{
            {"TXXX", std::string("REPLAYGAIN_TRACK_GAIN") + '\0' + v}};
    };
    // The limit itself is still accepted: -20.00 dB passes, while -20.01 dB on the next file is
    // reported. The third file has no gain tag and gives no finding either.
    put(s / "media/music/A/B/01 x.mp3", tone("x", gain("-20.00 dB")));
    put(s / "media/music/A/B/02 y.mp3", tone("y", gain("-20.01 dB")));
    put(s / "media/music/A/B/03 z.mp3", tone("z", {{"TIT2", "z"}}));
    // A cache that cannot be parsed gives a single Info. The tracks are not counted as unpacked on
    // top of that.
    put(s / "cache/index.tsv", "not a cache\n");
    auto texts = [&] {
        std::vector<std::string> out;
        for (auto& f : doctor::check(s)) out.push_back(doctor::name(f.level).data() + std::string(" ") + f.text);
        return out;
    };
    // Comparing plain strings with the level name in front makes a failure readable and checks
    // level, text and order in one go.
    EXPECT_EQ(texts(),
              (std::vector<std::string>{"warn 1 tracks with ReplayGain beyond \xc2\xb1"
                                        "20 dB (bad tag?): media/music/A/B/02 y.mp3",
                                        "info 1 unreadable: cache/index.tsv", "info 1 albums with no cover: A / B"}));
    // One file of the album embedding a picture covers the album.
    put(s / "media/music/A/B/04 w.mp3", slurp(scan_data / "tags/eyed3.mp3"));
    // Without a cache file all four tracks count as not packed, where the broken one gave the
    // unreadable finding instead.
    stdfs::remove(s / "cache/index.tsv");
    auto t = texts();
    // The remaining two are the gain Warn and, after it, the cache Info. The size check must be
    // fatal because t[1] is read next.
    ASSERT_EQ(t.size(), 2u);  // the cover finding is gone
    EXPECT_TRUE(t[1].starts_with("info 4 files not packed (pack again): media/music/A/B/01 x.mp3, ")) << t[1];
}

TEST_F(Doctor, UnusedFiles) {
    using kestrum_scan::entry::Entry;
    using kestrum_scan::entry::Kind;
    // The function works on lists alone, so nothing has to exist on disk. The entries tell which
    // media files are shown and which subtitles they use; the paths tell what is on the stick.
    std::vector<Entry> entries(2);
    entries[0].path = "media/video/V/film.mp4";
    entries[0].subs = {{"en", "media/video/V/film.en.srt"}};
    entries[1].path = "media/music/A/B/Album.flac";
    // README.txt in capitals is exempt while readme.txt is not. Album.cue shares its stem with a
    // listed track and Other.cue does not. The unfinished copy and the file outside media/ must
    // appear in neither result.
    std::vector<std::string> paths = {"media/README.txt",
                                      "media/readme.txt",
                                      "media/Music/x.mp3",
                                      "media/video/V/film.mp4",
                                      "media/video/V/film.en.srt",
                                      "media/video/V/other.srt",
                                      "media/music/A/B/Album.flac",
                                      "media/music/A/B/Album.cue",
                                      "media/music/A/B/Other.cue",
                                      "media/music/A/B/cover.jpg",
                                      "media/music/A/B/list.m3u",
                                      "media/music/A/B/x.nfo",
                                      "media/music/A/B/t.mp3.kqpart",
                                      "launcher/x.exe"};
    auto [ignored, orphans] = doctor::unused::find(paths, entries);
    // The results keep the order of the input: readme.txt comes before Music/x.mp3 here, although
    // byte order would put the capital M first.
    EXPECT_EQ(ignored, (std::vector<std::string>{"media/readme.txt", "media/Music/x.mp3", "media/music/A/B/Other.cue",
                                                 "media/music/A/B/x.nfo"}));
    // A subtitle that no video uses goes into this second list and not into the ignored one as
    // well.
    EXPECT_EQ(orphans, (std::vector<std::string>{"media/video/V/other.srt"}));
}

TEST_F(Doctor, NumbersAndSpellings) {
    using kestrum_scan::entry::Entry;
    using kestrum_scan::entry::Kind;
    // Section and kind default to music, so only the cases that test the other kinds spell them
    // out.
    auto e = [](std::string artist, std::string album, std::optional<std::uint32_t> disc,
                std::optional<std::uint32_t> track, Kind section = Kind::Music, Kind kind = Kind::Music) {
        Entry x;
        // The path is put together before artist and album are moved from; later they would no
        // longer hold their text.
        x.path = "media/music/" + artist + "/" + album + "/" + std::to_string(track.value_or(0)) + ".mp3";
        x.artist = std::move(artist);
        x.album = std::move(album);
        x.disc = disc;
        x.track = track;
        x.section = section;
        x.kind = kind;
        return x;
    };
    // A missing disc counts as disc 1, so the first two Nest entries clash, and the two on disc 2
    // clash separately. Zed has no numbers at all and is not a partly numbered album. The last
    // four repeat a number, but as their section or kind is Video they are left out.
    std::vector<Entry> entries = {
        e("The Quiet Owls", "Nest", std::nullopt, 3),
        e("The Quiet Owls", "Nest", 1, 3),
        e("The Quiet Owls", "Nest", 2, 3),
        e("The Quiet Owls", "Nest", 2, 3),
        e("Quiet Owls", "Tree", std::nullopt, 1),
        e("Quiet Owls", "Tree", std::nullopt, std::nullopt),
        e("quiet-owls!", "Air", std::nullopt, 1),
        e("Zed", "None", std::nullopt, std::nullopt),
        e("!!!", "P", std::nullopt, 1),
        e("???", "P", std::nullopt, 2),
        e("Unknown artist", "Unknown album", std::nullopt, 1),
        e("Unknown artist", "Unknown album", std::nullopt, 1),
        e("Solo", "Unknown album", std::nullopt, std::nullopt),
        e("Solo", "Unknown album", std::nullopt, 4),
        e("Solo", "Video", std::nullopt, 4, Kind::Video),
        e("Solo", "Video", std::nullopt, 4, Kind::Video),
        e("Solo", "Clip", std::nullopt, 5, Kind::Music, Kind::Video),
        e("Solo", "Clip", std::nullopt, 5, Kind::Music, Kind::Video),
    };
    doctor::Findings f;
    doctor::numbers::check(entries, f);
    ASSERT_EQ(f.size(), 4u);
    // Disc 1 is not spelled out in the text, while disc 2 is. Tracks of an unknown album are still
    // checked for repeated numbers.
    EXPECT_EQ(f[0].text,
              "3 album track numbers used twice (two rips in one folder?): The Quiet Owls / Nest #3, "
              "The Quiet Owls / Nest disc 2 #3, Unknown artist / Unknown album #1");
    EXPECT_EQ(f[1].level, Level::Info);
    // Two tracks lack both names and two of Solo lack only the album, which makes four. Solo's
    // unknown album mixes numbered and unnumbered tracks, yet the next finding does not name it.
    EXPECT_TRUE(f[1].text.starts_with("4 tracks under Unknown artist or album")) << f[1].text;
    EXPECT_EQ(f[2].text, "1 albums where only some tracks have a number (the rest play last): Quiet Owls / Tree");
    // Texts in byte order: capitals before small letters, punctuation-only names never.
    EXPECT_EQ(f[3].text,
              "1 artists spelled two ways (merge the folders or tags): Quiet Owls = The Quiet Owls = quiet-owls!");
    // The key drops a leading article, blanks and punctuation and folds case, beyond ASCII too, as
    // the last line shows. A name that is nothing but the article keeps it, so it does not end up
    // as an empty key.
    EXPECT_EQ(doctor::numbers::spelled_twice("The Quiet Owls"), "quietowls");
    EXPECT_EQ(doctor::numbers::spelled_twice("The"), "the");
    EXPECT_EQ(doctor::numbers::spelled_twice("Björk Ø"), "björkø");
}

// Duplicates in byte order of their items, sizes at the 4 GiB edge, paths at the 240 edge.
TEST_F(Doctor, StorageFindings) {
    auto s = root / "s";
    auto three = sticks::noise(1500, 9);
    // The repeats that must not count are spread among those that do: album covers under
    // media/music, empty files, the file in launcher/ and the unfinished copy.
    put(s / "media/video/a.mp4", three);
    put(s / "media/video/b.mp4", three);
    put(s / "media/video/c.mp4", three);
    // B.mp4 has the same size as a.mp4, so size alone cannot separate them; the content must be
    // compared. Together with D.mp4 it forms a pair of its own.
    put(s / "media/video/B.mp4", sticks::noise(1500, 10));  // same size, other bytes
    put(s / "media/video/D.mp4", sticks::noise(1500, 10));
    put(s / "media/music/A/x/cover.jpg", three);
    put(s / "media/music/A/y/cover.jpg", three);
    put(s / "media/images/p.jpg", sticks::noise(700, 11));
    put(s / "media/images/q/p.jpg", sticks::noise(700, 11));
    put(s / "media/docs/e1.pdf", "");
    put(s / "media/docs/e2.pdf", "");
    put(s / "launcher/k", three);
    put(s / "media/video/t.mp4.kqpart", three);
    // One byte below 4 GiB is the largest file FAT32 can hold, so edge must pass and over must be
    // reported. Both are sparse and take up next to no space.
    for (auto [name, size] : {std::pair{"edge", 4294967295ULL}, std::pair{"over", 4294967296ULL}}) {
        { std::ofstream(s / "media" / name); }
        stdfs::resize_file(s / "media" / name, size);
    }
    // The folder part is 11 characters long, so 229 more give exactly 240, which is allowed, and
    // 230 give 241. The two files hold different letters so that they are not duplicates of each
    // other.
    auto p240 = "media/docs/" + std::string(229, 'x');
    auto p241 = "media/docs/" + std::string(230, 'y');
    put(s / p240, "a");
    put(s / p241, "b");
    std::vector<std::string> paths;
    for (auto& e : stdfs::recursive_directory_iterator(s))
        if (e.is_regular_file()) paths.push_back(stdfs::relative(e.path(), s).string());
    // A directory walk has no fixed order. Sorting makes the expected texts below repeatable.
    std::sort(paths.begin(), paths.end());
    const doctor::Files files(s, paths);
    // One flag for each path, so the vector can be sized only once paths is complete.
    std::vector<bool> opened(paths.size());
    doctor::Findings f;
    doctor::space::check(files, doctor::space::twice(files, opened), f);
    ASSERT_EQ(f.size(), 3u);
    // b = a and c = a spend 3.0 kB, D = B 1.5 kB; the images' repeat outside media/music counts.
    EXPECT_EQ(f[0].text,
              "4 files stored twice (5.2 kB spent twice): media/images/q/p.jpg = media/images/p.jpg, "
              "media/video/D.mp4 = media/video/B.mp4, media/video/b.mp4 = media/video/a.mp4, ...");
    EXPECT_EQ(f[1].text, "1 files over 4 GiB (a FAT32 stick cannot hold them; exFAT can): media/over");
    EXPECT_EQ(f[2].text,
              "1 paths over 240 characters (Windows may not open or copy them; shorten folder names): " + p241);
}

// A stick pulled out midway gives what was found so far and an Error.
TEST_F(Doctor, VanishedStickEndsWithAnError) {
    auto s = root / "gone";
    put(s / "kestrum.toml", "label = \"A\"\n");
    put(s / "media/docs/empty.txt", "");
    // The callback is handed the name of each stage, which lets the test remove the folder at a
    // known point, after the empty file has been found and before the check has finished.
    auto f = doctor::imp::check(s, [&](std::string_view stage) {
        if (stage == "space") stdfs::remove_all(s);
    });
    // The Error is found last but listed first, and the findings of the earlier stages are kept.
    EXPECT_EQ(f, (doctor::Findings{{"the folder went away during the check (stick pulled out?); the findings stop here",
                                    Level::Error},
                                   {"no launcher/ folder (nothing to double-click)", Level::Warn},
                                   {"1 empty files: media/docs/empty.txt", Level::Warn}}));
}

// Unreadable files and folders are findings, never a stop (run as an unprivileged user, since
// permissions do not stop root).
TEST_F(Doctor, UnreadableFilesAndFoldersAreFindings) {
    auto s = root / "locked";
    put(s / "kestrum.toml", "label = \"A\"\n");
    stdfs::create_directories(s / "launcher");
    put(s / "media/docs/open.txt", "opened");
    put(s / "media/docs/shut.txt", "secret");  // of one size with open.txt: compared, so opened there first
    put(s / "media/docs/Closed/in.txt", "hidden away");
    // The program may run under another user id than the test, so that user must be able to enter
    // the temporary folder.
    stdfs::permissions(root, stdfs::perms::all);
    chmod((s / "media/docs/shut.txt").c_str(), 0);
    chmod((s / "media/docs/Closed").c_str(), 0);
    // When the tests run as root, the program is started with an unprivileged id. Root reads files
    // whatever their mode, and both expected findings would be missing.
    std::string cmd = geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
    // The shell opens the output file before setpriv changes the user, so the unprivileged id
    // needs no right to write it.
    cmd += "'" KESTRUM_BINARY_DIR "/crates/kestrum-manager/kestrum-manager' doctor '" + s.string() + "' >'" +
           (root / "out").string() + "' 2>&1";
    int st = std::system(cmd.c_str());
    // Restored before the first assertion, so that the folder can be emptied and removed even when
    // the test fails. The file needs no such step, because deleting it takes rights on its folder
    // only.
    chmod((s / "media/docs/Closed").c_str(), 0755);
    auto out = slurp(root / "out");
    // WEXITSTATUS has a meaning only for a process that ended by itself, hence the fatal check
    // first.
    ASSERT_TRUE(WIFEXITED(st)) << out;
    EXPECT_EQ(WEXITSTATUS(st), 0) << out;
    // The locked folder counts once under its own name; the file inside cannot be seen. Unreadable
    // items are Warns, which leave the exit code at 0.
    EXPECT_NE(out.find("warn  2 files or folders that could not be read (check the stick): media/docs/Closed, "
                       "media/docs/shut.txt\n"),
              std::string::npos)
        << out;
}

// Pipes (and sockets and devices) are never opened, and never silently passed: the launcher
// shows none of them, and their names are checked like any file's.
TEST_F(Doctor, PipesAreListedNotRead) {
    auto s = root / "piped";
    put(s / "kestrum.toml", "label = \"A\"\n");
    stdfs::create_directories(s / "launcher");
    put(s / "media/music/Band/Album/01.mp3", tone("1"));
    stdfs::create_directories(s / "media/docs");
    // Opening a pipe for reading blocks until somebody writes to it, so a doctor that opened one
    // of these would hang here. One pipe has a music file's extension, one a forbidden name, and
    // one lies outside media/, where the launcher finding does not count it.
    for (auto rel : {"media/music/Band/Album/pipe.mp3", "media/pipe", "media/docs/a:b", "fifo"})
        ASSERT_EQ(mkfifo((s / rel).c_str(), 0644), 0) << rel;
    auto r = sticks::manager({"doctor", s.string()});
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("warn  3 files the launcher ignores: media/docs/a:b, media/music/Band/Album/pipe.mp3, "
                         "media/pipe\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("warn  1 names Windows/FAT cannot hold: media/docs/a:b\n"), std::string::npos) << r.out;
    // Leaving pipes unopened is a decision, not a read error, so they must not appear as
    // unreadable.
    EXPECT_EQ(r.out.find("could not be read"), std::string::npos) << r.out;
}

// A name the walk cannot read as UTF-8 (Latin-1 bytes from an old disk) and a link are in no
// plan, so no stick ever receives what they hold, and the launcher shows nothing below the depth
// limit: the check names them rather than passing them by.
TEST_F(Doctor, NamesTheWalkLeavesOutAreListed) {
    auto s = root / "latin";
    put(s / "kestrum.toml", "label = \"A\"\n");
    stdfs::create_directories(s / "launcher");
    put(s / "media/music/Band/Album/01.mp3", tone("1"));
    // The lone byte E9 followed by a dot is not valid UTF-8. In the report it becomes the
    // replacement character, bytes EF BF BD.
    put(s / "media/music/Band/Album/caf\xe9.mp3", tone("2"));
    std::string deep = "media/docs";
    // Twelve levels below media/docs is one more than the deepest folder the scan still lists. The
    // finding names the folder itself, not the file in it.
    for (int i = 0; i < 12; ++i) deep += "/d";
    put(s / deep / "lost.txt", "too deep");
    // The target lies outside the stick. Only the link's own path may appear in the report, with
    // nothing from behind it.
    put(root / "elsewhere/Album/01.mp3", tone("3"));
    stdfs::create_directory_symlink(root / "elsewhere", s / "media/music/Linked");
    auto r = sticks::manager({"doctor", s.string()});
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("warn  1 names that are not UTF-8, so no copy takes them (rename them): "
                         "media/music/Band/Album/caf\xef\xbf\xbd.mp3\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("warn  1 folders nested too deep: the launcher shows nothing in them (move their files "
                         "up): " +
                         deep + "\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("warn  1 links, never followed, so what they point at is neither shown nor copied: "
                         "media/music/Linked\n"),
              std::string::npos)
        << r.out;
}

}  // namespace
