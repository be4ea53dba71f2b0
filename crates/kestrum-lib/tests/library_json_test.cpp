/*
 * Checks the library JSON from two sides. The first two tests fill a model by hand and compare the
 * output byte for byte, so member order, escaping and the choice between null and a left-out
 * member are all fixed. The last test scans a real folder, writes its JSON to a file and has a
 * Python script read it back, comparing the script's listing instead of the raw text.
 */
#include "kestrum_lib/model.hpp"
#include "kestrum_lib/to_json.hpp"

#include <gtest/gtest.h>

#include "kestrum_test/tree.hpp"

#include <cstdio>
#include <fstream>
#include <random>

#include "kestrum_scan/scan.hpp"

namespace model = kestrum_lib::model;
namespace stdfs = std::filesystem;

// The accent is never set here, yet it is written as an empty string, not as null or left out.
TEST(LibraryJson, EmptyLibraryHasItsThreeTextsAndFourEmptyArrays) {
    model::Library lib;
    lib.name = "kestrum";
    lib.style = "general";
    EXPECT_EQ(lib.to_json(), R"({"name":"kestrum","style":"general","accent":"","artists":[],"playlists":[],)"
                             R"("images":[],"docs":[]})");
}

TEST(LibraryJson, TracksWriteTheirMembersInOrderAndOptionalOnesOnlyWhenPresent) {
    model::Library lib;
    lib.name = "A <b>";
    lib.style = "s";
    lib.accent = "#fff";
    // The values are positional, in the order the members are declared. An absent number or length
    // comes out as null, while an absent disc, gain, lyrics path or poster leaves its key out.
    model::Track bare{"Bare", "media/music/A/B/1.mp3", {}, {}, {}, {}, {}, {}, {}, {}, false};
    model::Track full{"Full\n",
                      "media/video/V/f.mkv",
                      {{"", "media/video/V/f.srt"}, {"en", "media/video/V/f.en.vtt"}},
                      "media/video/V/f.lrc",
                      "cover/media/video/V/f.mkv",
                      4,
                      2,
                      -650,
                      30,
                      61,
                      true};
    // Has a lyrics path with no entry in the texts below, so "lrc" is written without "lyr".
    model::Track lrc_only = bare;
    lrc_only.rel = "media/music/A/B/2.mp3";
    lrc_only.lrc = "media/music/A/B/2.lrc";
    lib.artists = {
        {"</script>",
         {{"B", {bare, full, lrc_only}, {}, {}}, {"C", {}, "media/music/A/C/cover.jpg", "media/music/A/C/1.mp3"}}}};
    // The same track twice must stay twice; the playlist's own path is not written.
    lib.playlists = {{"Mix", "media/music/Mix.m3u", {"media/music/A/B/1.mp3", "media/music/A/B/1.mp3"}}};
    lib.images = {{"Img", "media/images/i.png"}};
    lib.docs = {{"Doc \xE2\x80\xA8", "media/docs/d.txt"}};
    // Keyed by the path of the subtitle or lyrics file. The .srt has no entry here, so its object
    // gets no "vtt".
    lib.texts = {{"media/video/V/f.en.vtt", "WEBVTT\n"}, {"media/video/V/f.lrc", "[00:01.00]la"}};
    // Keyed by the track's path and inserted as it stands, not quoted or reformatted: 1.500 keeps
    // its zeros. The value must therefore already be valid JSON.
    lib.chapters = {{"media/video/V/f.mkv", R"([{"t":0.000,"n":"a"},{"t":1.500,"n":"b"}])"}};

    EXPECT_EQ(
        lib.to_json(),
        R"({"name":"A \u003cb>","style":"s","accent":"#fff","artists":[{"name":"\u003c/script>","albums":[)"
        R"({"name":"B","cover":null,"art":null,"tracks":[)"
        R"({"title":"Bare","n":null,"rel":"media/music/A/B/1.mp3","secs":null,"video":false,"subs":[]},)"
        R"({"title":"Full\n","n":4,"rel":"media/video/V/f.mkv","secs":61,"video":true,"subs":[)"
        R"({"lang":"","rel":"media/video/V/f.srt"},{"lang":"en","rel":"media/video/V/f.en.vtt","vtt":"WEBVTT\n"}],)"
        R"("disc":2,"gain":-650,"ag":30,"lrc":"media/video/V/f.lrc","lyr":"[00:01.00]la",)"
        R"("ch":[{"t":0.000,"n":"a"},{"t":1.500,"n":"b"}],"poster":"cover/media/video/V/f.mkv"},)"
        R"({"title":"Bare","n":null,"rel":"media/music/A/B/2.mp3","secs":null,"video":false,"subs":[],)"
        R"("lrc":"media/music/A/B/2.lrc"}]},)"
        R"({"name":"C","cover":"media/music/A/C/cover.jpg","art":"media/music/A/C/1.mp3","tracks":[]}]}],)"
        R"("playlists":[{"name":"Mix","rels":["media/music/A/B/1.mp3","media/music/A/B/1.mp3"]}],)"
        R"("images":[{"title":"Img","rel":"media/images/i.png"}],)"
        R"("docs":[{"title":"Doc \u2028","rel":"media/docs/d.txt"}]})");

    std::string one;
    kestrum_lib::to_json::item(one, lib.images[0]);
    EXPECT_EQ(one, R"({"title":"Img","rel":"media/images/i.png"})");
}

TEST(LibraryJson, AStickOfRealFilesParsesInOrderWithItsPlaylist) {
    const stdfs::path stick = stdfs::path(KESTRUM_TEST_DATA) / "stick";
    auto scan = kestrum_scan::scan(stick);
    auto text = model::Library::from_scan(scan).to_json();

    kestrum_test::Tree tree;
    auto file = tree.at("library.json");
    { std::ofstream(file, std::ios::binary) << text; }
    // The quotes let the paths hold spaces, and 2>&1 brings the script's error text into the
    // failure message.
    std::string cmd =
        "python3 '" + (stdfs::path(KESTRUM_TEST_DATA) / "check_library.py").string() + "' '" + file.string() + "' 2>&1";
    std::string out;
    // If the pipe cannot be opened, the output stays empty and the comparison below fails, so the
    // test cannot pass unchecked.
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[4096];
        while (auto n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
        EXPECT_EQ(pclose(p), 0) << out;
    }
    const std::string A = "media/music/Ana Ruiz/Agua Clara/";
    // Disc goes before number: track 2 of disc 1 precedes track 1 of disc 2, and the track with
    // neither lies between them. BAND and band stay two artists.
    EXPECT_EQ(out,
              "library Road stick general '#0a7'\n"
              "artist Ana Ruiz\n"
              " album Agua Clara None " +
                  A +
                  "02.mp3\n"
                  "  track Noche <en vivo> 2 " +
                  A +
                  "02.mp3 True False  disc=1\n"
                  "  track Sin número None " +
                  A +
                  "03.mp3 True False \n"
                  "  track Agua Clara 1 " +
                  A +
                  "01.mp3 True False  disc=2\n"
                  "artist BAND\n"
                  " album Demos None None\n"
                  "  track Tape None media/music/BAND/Demos/Tape.mp3 True False \n"
                  "artist band\n"
                  " album Live media/music/band/Live/cover.jpg None\n"
                  "  track Opening 1 media/music/band/Live/01 - Opening.flac True False \n"
                  "artist Clips\n"
                  " album Unknown album None None\n"
                  "  track Test Card None media/video/Clips/Test Card.mkv True True \n"
                  "playlist Road Trip " +
                  A + "02.mp3|media/music/band/Live/01 - Opening.flac|" + A +
                  "02.mp3\n"
                  "image Beach media/images/Holiday/Beach.png\n"
                  "doc Notes media/docs/Notes.txt\n");
}
