/*
 * Exercises cover lookup from the text of a query to the files left on disk, with no real network.
 * An album folder becomes a search address, the answer yields a release group id or nothing, the
 * id becomes a cover address, and the outcome ends as a front.jpg under cache/covers and a line in
 * cache/enrich.tsv. Tests that touch files build their own Tree, and FakeNet stands in for the
 * service, so a lookup's result depends only on the answers a test put in its table. The last
 * tests cover the consent that comes before any request.
 */
#include "kestrum_enrich/enrich.hpp"
#include "kestrum_enrich/mb.hpp"

#include <gtest/gtest.h>

#include "kestrum_test/tree.hpp"

#include <fstream>
#include <map>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace kestrum_enrich;

namespace {

constexpr const char* id_a = "0a1b2c3d-4e5f-6789-abcd-ef0123456789";

// The shared tree, with the name these tests write files by.
class Tree : public kestrum_test::Tree {
public:
    void put(const std::string& rel, const std::string& bytes = "x") const { file(rel, bytes); }
};

// Answers each address from a table; an address not in it is a failed request.
struct FakeNet : net::Net {
    // Three outcomes fit in a value: text is a body, an empty optional is a 404, and an unexpected
    // is a failed request with its message. Keys must equal the requested address byte for byte,
    // so tests build them with mb::query_url and mb::cover_url.
    std::map<std::string, std::expected<std::optional<std::string>, std::string>> answers;
    std::vector<std::string> asked;
    bool up = true;
    int checks = 0;
    bool online() override { return ++checks, up; }
    std::expected<std::optional<std::string>, std::string> get(const std::string& a, std::size_t) override {
        asked.push_back(a);
        auto it = answers.find(a);
        if (it == answers.end()) return std::unexpected("no answer for " + a);
        return it->second;
    }
};

std::string group(const std::string& id, int score) {
    return R"({"created":"x","count":1,"release-groups":[{"id":")" + id + R"(","score":)" + std::to_string(score) +
           R"(,"title":"t"}]})";
}

// The count must follow the text: 4 marker bytes and the 11 characters of " jpeg bytes" make 15.
// The space also ends the \xE0 escape, which would otherwise take in any hex digit after it.
const std::string jpeg = std::string("\xFF\xD8\xFF\xE0 jpeg bytes", 15);

}  // namespace

TEST(Mb, QueryEscapesSyntaxAndEncodesBytes) {
    // Only the query syntax is escaped at this step; the space and é pass through unchanged.
    EXPECT_EQ(mb::lucene(R"(a+b-c&d|e!f(g)h{i}j[k]l^m"n~o*p?q:r\s/t é)"),
              R"(a\+b\-c\&d\|e\!f\(g\)h\{i\}j\[k\]l\^m\"n\~o\*p\?q\:r\\s\/t é)");
    std::string url = mb::query_url("Far-Away Band", "Live: Side A");
    // Escaping comes first and percent-encoding second: ":" becomes "\:" and then "%5C%3A", while
    // "-" becomes "\-" and then "%5C-", since a hyphen needs no encoding in an address.
    EXPECT_EQ(url,
              "https://musicbrainz.org/ws/2/release-group/?query="
              "releasegroup%3A%22Live%5C%3A%20Side%20A%22%20AND%20artist%3A%22Far%5C-Away%20Band%22"
              "&fmt=json&limit=1");
    EXPECT_NE(mb::query_url("A", "Café").find("Caf%C3%A9"), std::string::npos);
    EXPECT_EQ(mb::cover_url(id_a), std::string("https://coverartarchive.org/release-group/") + id_a + "/front-500");
}

// The limit lies between 89, refused, and 90, taken. Even a score of 100 does not help an id in
// capitals or one digit short, nor an id outside "release-groups". A score in quotes or one too
// large for 32 bits gives no id either, rather than a wrapped or guessed number.
TEST(Mb, BestTakesTheFirstGroupWhenScoredHighAndWellFormed) {
    struct Case {
        std::string answer;
        std::optional<std::string> id;
    } cases[] = {
        {group(id_a, 90), id_a},
        {group(id_a, 100), id_a},
        {group(id_a, 89), std::nullopt},
        {group("0A1B2C3D-4E5F-6789-ABCD-EF0123456789", 100), std::nullopt},
        {group("0a1b2c3d-4e5f-6789-abcd-ef012345678", 100), std::nullopt},
        {R"({"release-groups":[]})", std::nullopt},
        {R"({"id":")" + std::string(id_a) + R"(","score":100})", std::nullopt},
        {R"({"release-groups":[{"id":")" + std::string(id_a) + R"(","score":"high"}]})", std::nullopt},
        {R"({"release-groups":[{"id":")" + std::string(id_a) + R"(","score":99999999999}]})", std::nullopt},
        // The same answer with the spacing a pretty printer gives.
        {"{ \"release-groups\" : [ { \"id\" : \"" + std::string(id_a) + "\" ,\n  \"score\" : 95 } ] }", id_a},
        {"\"release-groups\"\"id\":\"" + std::string(id_a), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(mb::best(c.answer), c.id) << c.answer;
}

TEST(Mb, IdShape) {
    EXPECT_TRUE(mb::is_mbid(id_a));
    // The last two have the right length, 36, and the right number of hyphens, but in the wrong
    // places, so a check of length and characters alone would pass them. The "g" joins the literal
    // after it and gives one non-hex digit at full length.
    for (const char* bad : {"", "0a1b2c3d-4e5f-6789-abcd", "0a1b2c3d-4e5f-6789-abcd-ef0123456789-",
                            "g"
                            "a1b2c3d-4e5f-6789-abcd-ef0123456789",
                            "0a1b2c3d4-e5f-6789-abcd-ef0123456789", "0a1b2c3d--4e5f-6789-abcdef0123456789"})
        EXPECT_FALSE(mb::is_mbid(bad)) << bad;
}

// The last line feed is the divider, so "body\n\n200" keeps one line feed in its body. Space
// around the status and a plus sign are accepted, but 70000 does not fit 16 bits and is refused.
// "\xFF" stands apart from "200" because the escape would otherwise swallow those digits.
TEST(Net, StatusLineIsSplitFromTheBody) {
    struct Case {
        std::string out;
        std::optional<std::uint16_t> status;
        std::string body_or_error;
    } cases[] = {
        {"body\n200", 200, "body"},
        {"body\n\n200", 200, "body\n"},
        {"\n404", 404, ""},
        {"x\n +503 \r", 503, "x"},
        {"no line feed", std::nullopt, "curl: no status"},
        {"x\nabc", std::nullopt, "curl: bad status"},
        {"x\n70000", std::nullopt, "curl: bad status"},
        {"x\n-1", std::nullopt, "curl: bad status"},
        {"x\n", std::nullopt, "curl: bad status"},
        {"x\n\xFF"
         "200",
         std::nullopt, "curl: bad status"},
    };
    for (const auto& c : cases) {
        auto r = net::split_status(c.out);
        if (c.status) {
            // Must stop the test here: the next lines dereference r, which is only valid when it
            // holds a value.
            ASSERT_TRUE(r) << c.out;
            EXPECT_EQ(r->first, *c.status);
            EXPECT_EQ(r->second, c.body_or_error);
        } else {
            ASSERT_FALSE(r) << c.out;
            EXPECT_EQ(r.error(), c.body_or_error);
        }
    }
}

TEST(Enrich, WantedListsUncoveredNamedFoldersNotYetLookedUp) {
    Tree t;
    t.put("media/music/B Band/Second/01.mp3");
    t.put("media/music/A Band/First/01.mp3");
    t.put("media/music/A Band/First/02.mp3");
    t.put("media/music/Covered/Album/01.mp3");
    t.put("media/music/Covered/Album/cover.jpg");
    t.put("media/music/Fetched/Album/01.mp3");
    t.put("cache/covers/music/Fetched/Album/front.jpg", jpeg);
    t.put("media/music/Missed/Album/01.mp3");
    t.put("media/music/Loose.mp3");       // Unknown artist
    t.put("media/music/Solo/track.mp3");  // Unknown album
    // A tab separates the fields of cache/enrich.tsv, so a folder with one in its name could not
    // be read back from its record; it is not listed.
    t.put("media/music/Tab\tBand/Album/01.mp3");
    t.put("media/video/Band/Album/clip.mp4");
    t.put("media/music/Same Name/Album/01.mp3");
    t.put("media/music/Same Name/Album (2)/01.mp3");
    // A track whose tags carry a picture covers its whole folder.
    fs::create_directories(t.root() / "media/music/Embedded/Album");
    fs::copy_file(fs::path(KESTRUM_SOURCE_DIR) / "crates/kestrum-scan/tests/data/tags/ffmpeg-v24.mp3",
                  t.root() / "media/music/Embedded/Album/01.mp3");
    t.put("media/music/Embedded/Album/02.mp3");
    // The carriage return and the line without a tab check that a hand-edited record file is still
    // read: Missed stays excluded and the stray line does no harm.
    t.put("cache/enrich.tsv", "media/music/Missed/Album\tmiss\t\r\nno tab line\n");

    auto w = wanted(t.root());
    std::vector<std::string> folders;
    for (auto& x : w) folders.push_back(x.folder);
    // A Band/First appears once despite its two tracks, and comes before B Band although it was
    // written later. "Album" and "Album (2)" stay separate entries because the folder is what
    // counts.
    EXPECT_EQ(folders, (std::vector<std::string>{"media/music/A Band/First", "media/music/B Band/Second",
                                                 "media/music/Same Name/Album", "media/music/Same Name/Album (2)"}));
    EXPECT_EQ(w[0].artist, "A Band");
    EXPECT_EQ(w[0].album, "First");

    // Deleting the record line makes the folder wanted again.
    t.put("cache/enrich.tsv", "");
    // The four from before plus Missed/Album.
    EXPECT_EQ(wanted(t.root()).size(), 5u);
}

TEST(Enrich, RecordAppendsAndTheLastLineOfAFolderWins) {
    Tree t;
    ASSERT_TRUE(record(t.root(), "media/music/A/B", "miss", ""));
    ASSERT_TRUE(record(t.root(), "media/music/C/D", "hit", id_a));
    ASSERT_TRUE(record(t.root(), "media/music/A/B", "hit", id_a));
    // The file keeps all three lines, the outdated miss included; only reading collapses them. A
    // miss still ends in a tab, with an empty id after it.
    EXPECT_EQ(t.read("cache/enrich.tsv"), std::string("media/music/A/B\tmiss\t\nmedia/music/C/D\thit\t") + id_a +
                                              "\nmedia/music/A/B\thit\t" + id_a + "\n");
    auto idx = read_index(t.root());
    EXPECT_EQ(idx.size(), 2u);
    // The value is everything after the first tab, so outcome and id are still joined by their own
    // tab.
    EXPECT_EQ(idx["media/music/A/B"], std::string("hit\t") + id_a);
    EXPECT_TRUE(read_index(t.root() / "nowhere").empty());
}

TEST(Enrich, RunGivesHitsMissesAndErrorsAndRecordsOnlyFinishedLookups) {
    Tree t;
    const std::string id_b = "1a1b2c3d-4e5f-6789-abcd-ef0123456789";
    const std::string id_c = "2a1b2c3d-4e5f-6789-abcd-ef0123456789";
    FakeNet net;
    std::vector<Wanted> albums = {
        {"media/music/A/Hit", "A", "Hit"},         {"media/music/A/Miss", "A", "Miss"},
        {"media/music/A/NoCover", "A", "NoCover"}, {"media/music/A/Png", "A", "Png"},
        {"media/music/A/Down", "A", "Down"},       {"media/music/A/Gone", "A", "Gone"},
    };
    net.answers[mb::query_url("A", "Hit")] = std::optional<std::string>(group(id_a, 100));
    net.answers[mb::cover_url(id_a)] = std::optional<std::string>(jpeg);
    net.answers[mb::query_url("A", "Miss")] = std::optional<std::string>(group(id_a, 40));
    net.answers[mb::query_url("A", "NoCover")] = std::optional<std::string>(group(id_b, 100));
    // The group is found but its cover is a 404: that is a finished lookup and counts as a miss.
    net.answers[mb::cover_url(id_b)] = std::optional<std::string>();
    net.answers[mb::query_url("A", "Png")] = std::optional<std::string>(group(id_c, 100));
    net.answers[mb::cover_url(id_c)] = std::optional<std::string>("\x89PNG\r\n");
    net.answers[mb::query_url("A", "Down")] = std::unexpected(std::string("HTTP 500 from x"));
    // The same 404 on the search itself is an error instead, since it says nothing about the
    // album.
    net.answers[mb::query_url("A", "Gone")] = std::optional<std::string>();

    auto r = run(t.root(), albums, net);
    EXPECT_EQ(r.hits, 1u);
    EXPECT_EQ(r.misses, 2u);
    // Png, Down and Gone, in the order of the albums. The count has to hold before the entries are
    // indexed.
    ASSERT_EQ(r.errors.size(), 3u);
    EXPECT_EQ(r.errors[0].first, "media/music/A/Png");
    EXPECT_EQ(r.errors[0].second, "cover is not a JPEG");
    EXPECT_EQ(r.errors[1].second, "HTTP 500 from x");
    EXPECT_EQ(r.errors[2].second, "HTTP 404 from " + mb::query_url("A", "Gone"));
    EXPECT_EQ(t.read("cache/covers/music/A/Hit/front.jpg"), jpeg);
    EXPECT_FALSE(fs::exists(t.root() / "cache/covers/music/A/Hit/front.jpg.part"));
    EXPECT_FALSE(fs::exists(t.root() / "cache/covers/music/A/Png"));
    // The three failed albums have no line, so a later wanted() can still offer them, whereas a
    // recorded miss is not asked for again.
    EXPECT_EQ(t.read("cache/enrich.tsv"), "media/music/A/Hit\thit\t" + std::string(id_a) +
                                              "\nmedia/music/A/Miss\tmiss\t\nmedia/music/A/NoCover\tmiss\t\n");
}

TEST(Enrich, FailedWritesAreErrors) {
    Tree t;
    FakeNet net;
    net.answers[mb::query_url("A", "B")] = std::optional<std::string>(group(id_a, 100));
    net.answers[mb::cover_url(id_a)] = std::optional<std::string>(jpeg);
    t.put("cache/covers/music/A", "a file where a folder must go");
    t.put("cache/enrich.tsv/x");  // a folder where the record file must go
    auto r = run(t.root(), {{"media/music/A/B", "A", "B"}, {"media/music/C/D", "C", "D"}}, net);
    // Exactly two, although the record file cannot be written either: the first album fails at its
    // cover and the second at its request, so neither gets as far as being recorded.
    ASSERT_EQ(r.errors.size(), 2u);
    EXPECT_EQ(r.errors[0].first, "media/music/A/B");
    EXPECT_NE(r.errors[0].second.find("front.jpg: "), std::string::npos) << r.errors[0].second;
    EXPECT_EQ(r.errors[1].first, "media/music/C/D");  // no answer for it: never recorded

    Tree u;
    u.put("cache/enrich.tsv/x");
    // A score of 10 makes this a miss, which needs no cover file, so the record is the only write
    // left to fail.
    net.answers[mb::query_url("C", "D")] = std::optional<std::string>(group(id_a, 10));
    r = run(u.root(), {{"media/music/C/D", "C", "D"}}, net);
    EXPECT_EQ(r.misses, 1u);
    ASSERT_EQ(r.errors.size(), 1u);
    // The miss is still counted, and the error is filed under the record file rather than the
    // album's folder.
    EXPECT_EQ(r.errors[0].first, "cache/enrich.tsv");
}

TEST(Enrich, ConsentNeedsTheSwitchAndAnAnsweringService) {
    FakeNet net;
    // The capital T matters: only a lowercase `true` turns enrichment on.
    auto off = consent(kestrum_scan::config::Config::parse("enrichment = True\n"), net);
    ASSERT_FALSE(off);
    EXPECT_EQ(off.error(), "enrichment is off: the stick's kestrum.toml needs `enrichment = true`");
    auto on = kestrum_scan::config::Config::parse("enrichment = true\n");
    EXPECT_TRUE(consent(on, net));
    net.up = false;
    auto down = consent(on, net);
    ASSERT_FALSE(down);
    EXPECT_EQ(down.error(), "online check failed: nothing fetched, the stick stays as it is");
}

// The job's consent refuses a mistyped address as the command does: never the public service.
TEST(Enrich, ConsentRefusesAnUnusableServiceAddressBeforeAnyRequest) {
    FakeNet net;
    auto on = kestrum_scan::config::Config::parse("enrichment = true\n");
    ASSERT_EQ(setenv("KQ_CAA_BASE", "coverart.example", 1), 0);
    auto r = consent(on, net);
    // The address is handed back as set, even when unusable; refusing it is left to consent().
    EXPECT_EQ(mb::archive_base(), "coverart.example");
    // Cleared before r is asserted on: a failed ASSERT leaves the test at once, and the variable
    // would stay set for the rest of the process.
    ASSERT_EQ(unsetenv("KQ_CAA_BASE"), 0);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(),
              "KQ_CAA_BASE=coverart.example is unusable: it does not begin with https://; unset it to use the public "
              "service");
    // Not even the online check ran, so the address is judged first.
    EXPECT_EQ(net.checks, 0);
    // The public address is back, which shows the variable is read at each call and not
    // remembered.
    EXPECT_EQ(mb::archive_base(), "https://coverartarchive.org");
}
