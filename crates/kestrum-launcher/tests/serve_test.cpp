// The real launcher on port 0 over a generated stick, spoken to with curl.
#include "harness.hpp"

#include "kestrum_sys/fs.hpp"

using namespace harness;

namespace {

using kestrum_test::slurp;

std::string read_all(const stdfs::path& p) { return slurp(p); }

// One stick and one launcher serve the whole suite, so a test here must neither change the files
// nor make the launcher quit. Tests that do either start a launcher of their own further down.
class Serve : public ::testing::Test {
protected:
    // Every file is in place before the launcher starts, so that its scan finds them all.
    static void SetUpTestSuite() {
        stick = new Stick();
        std::string bytes;
        // The byte at offset k is 'a' + k % 26, so a slice shows where it was cut: offset 100
        // holds 'w' and offset 990 holds 'c'.
        for (int i = 0; i < 1000; ++i) bytes += static_cast<char>('a' + i % 26);
        stick->put("media/music/Band/Album/01 Song.mp3", bytes);
        stick->put("media/music/Band/Album/empty.mp3", "");
        stick->put("media/docs/page.html", "<script>alert(1)</script>");
        stick->put("media/docs/notes.txt", "just text");
        stick->put("media/video/Film/film.srt", "1\r\n00:00:01,000 --> 00:00:02,500\r\nHello\r\n");
        stick->put("media/video/Film/film.mp4", "not really a video");
        stick->put("media/My Songs/a.mp3", "spaced");
        stick->put("media/.hidden/b.mp3", "hidden");
        stick->put("cache/covers/music/Band/Album/front.jpg", "\xFF\xD8\xFF fake jpeg");
        // The name is looked for in the library answer, and the file itself is the target of the
        // path tests, since it lies just outside media.
        stick->put("kestrum.toml", "name = \"Test Stick\"\n");
        stick->copy("media/music/Band/Covered/cover.mp3", "cover.mp3");
        stick->copy("media/music/Band/Covered/plain.mp3", "plain.mp3");
        stick->copy("media/music/Band/Covered/evil.mp3", "evil.mp3");
        stick->copy("media/music/Band/Chapters/chapters.mp3", "chapters.mp3");
        stick->copy("media/music/Band/Chapters/onechapter.mp3", "onechapter.mp3");
        launcher = new Launcher(stick->root);
    }
    // The launcher goes first, because it is still serving files from the stick.
    static void TearDownTestSuite() {
        delete launcher;
        delete stick;
    }
    // url() already ends in a slash, so the path's own first one is dropped; "/" alone gives the
    // bare address. The path must not be empty, or substr throws.
    static std::string u(const std::string& path) { return launcher->url() + path.substr(1); }
    static inline Stick* stick = nullptr;
    static inline Launcher* launcher = nullptr;
};

// Only the path is kept here, as the port is not known until the suite has started its launcher.
const std::string song = "/media/music/Band/Album/01%20Song.mp3";

}  // namespace

// Media is sent with no-cache, which lets a browser keep a copy but makes it ask again with the
// tag. That is what gives the 304 answers below their use.
TEST_F(Serve, MediaWholeWithTagAndFixedHeaders) {
    auto a = curl(u(song));
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body.size(), 1000u);
    EXPECT_EQ(a.body.substr(0, 3), "abc");
    EXPECT_EQ(a.h("content-type"), "audio/mpeg");
    EXPECT_EQ(a.h("content-length"), "1000");
    EXPECT_EQ(a.h("accept-ranges"), "bytes");
    EXPECT_EQ(a.h("cache-control"), "no-cache");
    EXPECT_EQ(a.h("x-content-type-options"), "nosniff");
    EXPECT_EQ(a.h("connection"), "close");
    EXPECT_TRUE(a.h("etag").starts_with("\"m"));
    EXPECT_EQ(a.head.substr(0, 15), "HTTP/1.1 200 OK");
}

TEST_F(Serve, IfNoneMatchAnswers304) {
    std::string tag = curl(u(song)).h("etag");
    ASSERT_FALSE(tag.empty());
    // Four ways to match: the tag itself, the star that stands for any version, the weak form of
    // the tag, and a list in which only the second entry fits.
    for (const std::string& v : {tag, std::string("*"), "W/" + tag, "\"x\", " + tag}) {
        auto a = curl(u(song), {"-H", "If-None-Match: " + v});
        EXPECT_EQ(a.status, 304) << v;
        EXPECT_EQ(a.h("etag"), tag);
        EXPECT_EQ(a.h("cache-control"), "no-cache");
        // A 304 has no body, and here it names no length either, though tag and cache rule are
        // repeated.
        EXPECT_FALSE(a.has("content-length"));
        EXPECT_TRUE(a.body.empty());
    }
    EXPECT_EQ(curl(u(song), {"-H", "If-None-Match: \"old\""}).status, 200);
}

TEST_F(Serve, RangesAndIfRange) {
    // Both ends of a range count, so 100-199 is 100 bytes.
    auto a = curl(u(song), {"-r", "100-199"});
    EXPECT_EQ(a.status, 206);
    EXPECT_EQ(a.h("content-range"), "bytes 100-199/1000");
    EXPECT_EQ(a.h("content-length"), "100");
    std::string whole = read_all(stick->root / "media/music/Band/Album/01 Song.mp3");
    EXPECT_EQ(a.body, whole.substr(100, 100));

    // A range without a start counts from the end: the last 10 of 1000 bytes are 990 to 999.
    auto suffix = curl(u(song), {"-H", "Range: bytes=-10"});
    EXPECT_EQ(suffix.h("content-range"), "bytes 990-999/1000");
    EXPECT_EQ(suffix.body, whole.substr(990));

    std::string tag = a.h("etag");
    auto matched = curl(u(song), {"-H", "Range: bytes=0-1", "-H", "If-Range: " + tag});
    EXPECT_EQ(matched.status, 206);
    EXPECT_EQ(matched.body, "ab");
    EXPECT_EQ(matched.h("content-range"), "bytes 0-1/1000");
    // When the If-Range tag does not match, the range is dropped and the whole file comes with
    // 200, so a client cannot join pieces of two versions.
    auto stale = curl(u(song), {"-H", "Range: bytes=0-1", "-H", "If-Range: \"m0-0-0\""});
    EXPECT_EQ(stale.status, 200);
    EXPECT_EQ(stale.body.size(), 1000u);
}

TEST_F(Serve, UnsatisfiableRangesAnswer416) {
    // In turn: an end before the start, more than one range, a start just past the last byte
    // (999), and a unit other than bytes. The star in Content-Range tells the client the real
    // size.
    for (const char* r : {"bytes=500-400", "bytes=0-1,4-5", "bytes=1000-", "items=0-1"}) {
        auto a = curl(u(song), {"-H", std::string("Range: ") + r});
        EXPECT_EQ(a.status, 416) << r;
        EXPECT_EQ(a.h("content-range"), "bytes */1000");
        EXPECT_EQ(a.h("content-type"), "text/plain");
        EXPECT_EQ(a.h("content-length"), "0");
        EXPECT_EQ(a.h("cache-control"), "no-store");
        EXPECT_TRUE(a.body.empty());
    }
    auto empty = curl(u("/media/music/Band/Album/empty.mp3"));
    EXPECT_EQ(empty.status, 200);
    EXPECT_EQ(empty.h("content-length"), "0");
    // An empty file has no byte 0, so even the smallest range fails, while the plain request above
    // gets 200.
    EXPECT_EQ(curl(u("/media/music/Band/Album/empty.mp3"), {"-r", "0-0"}).status, 416);
}

TEST_F(Serve, HeadAnswersTheHeadWithoutBody) {
    auto a = curl(u(song), {"-I"});
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.h("content-length"), "1000");
    EXPECT_TRUE(a.body.empty());
    // Raw, so that nothing in the client hides a body that was sent anyway.
    auto r = raw(launcher->port, "HEAD " + song + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_TRUE(r.ends_with("\r\n\r\n")) << r;
    // The length is that of the body a GET would get, so it is not zero though nothing follows the
    // head.
    auto s = parse(raw(launcher->port, "HEAD /api/state HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    EXPECT_EQ(s.status, 200);
    EXPECT_TRUE(s.body.empty());
    EXPECT_NE(s.h("content-length"), "0");
}

TEST_F(Serve, PathsOutsideTheMediaFolderAreNotFound) {
    // These cover dots, slashes, backslashes and a zero byte in encoded form, a hidden folder, a
    // doubled slash before a file that exists, a drive letter, stick files outside media, a
    // folder, and a command asked for with GET. All get the same words, so the answer does not
    // tell whether something is there.
    for (const char* p : {"/media/%2e%2e/kestrum.toml", "/media/..%2Fkestrum.toml", "/media/a%00.mp3",
                          "/media/music%5C..%5C..%5Ckestrum.toml", "/media/music/Band/Album/..%5C..%5C01%20Song.mp3",
                          "/media/.hidden/b.mp3", "/media//music/Band/Album/empty.mp3", "/media/C:%5Cx",
                          "/kestrum.toml", "/music/a.mp3", "/media/music/", "/cache/index.tsv", "/api/quit"}) {
        auto a = curl(u(p));
        EXPECT_EQ(a.status, 404) << p;
        EXPECT_EQ(a.body, "not found") << p;
    }
    // curl would tidy "/../" itself; the raw request keeps it.
    auto r = parse(raw(launcher->port, get_req("/media/music/../../kestrum.toml")));
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(curl(u("/media/My%20Songs/a.mp3")).body, "spaced");
    EXPECT_EQ(curl(u("/cache/covers/music/Band/Album/front.jpg")).h("content-type"), "image/jpeg");
}

// As a plain byte stream the HTML file is not shown as a page, so its script cannot run with the
// player's origin and reach the launcher's API.
TEST_F(Serve, StickFilesNeverServeAsPages) {
    auto a = curl(u("/media/docs/page.html"));
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.h("content-type"), "application/octet-stream");
    EXPECT_EQ(curl(u("/media/docs/notes.txt")).h("content-type"), "text/plain; charset=utf-8");
}

TEST_F(Serve, HostGuardAndMethods) {
    // A foreign name in Host is what a page would send after pointing its own domain at this
    // computer; the connection alone would look local.
    auto evil = curl(u("/api/state"), {"-H", "Host: evil.example"});
    EXPECT_EQ(evil.status, 403);
    EXPECT_EQ(evil.body, "unknown host");
    EXPECT_EQ(evil.h("content-type"), "text/plain; charset=utf-8");
    // Only the name in Host counts, not its port: port 1 passes.
    EXPECT_EQ(curl(u("/api/state"), {"-H", "Host: localhost:1"}).status, 200);
    // This request breaks two rules, having no Host and a method that is not allowed. The 403
    // shows that the host is checked before the method.
    auto none = parse(raw(launcher->port, "PUT /api/state HTTP/1.1\r\n\r\n"));
    EXPECT_EQ(none.status, 403);
    auto put = curl(u("/api/state"), {"-X", "PUT"});
    EXPECT_EQ(put.status, 405);
    EXPECT_EQ(put.body, "method not allowed");
}

// The query after the path does not disturb the route. The values of scanning, seen and total are
// left open, since the scan may still be running when this test asks.
TEST_F(Serve, StateAnswer) {
    auto a = curl(u("/api/state?t=1"));
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.h("content-type"), "application/json");
    EXPECT_EQ(a.h("cache-control"), "no-store");
    EXPECT_TRUE(a.body.starts_with("{\"app\":\"kestrum\",\"root_id\":\"")) << a.body;
    EXPECT_NE(a.body.find("\"local\":\"" + launcher->url() + "\",\"lan\":null,\"scanning\":"), std::string::npos)
        << a.body;
    EXPECT_NE(a.body.find(",\"seen\":"), std::string::npos);
    EXPECT_NE(a.body.find(",\"total\":"), std::string::npos);
}

// No wait comes before the request, so these checks rely on the library answer being held until
// the scan has ended; the state asked for afterwards must then say that scanning is false.
TEST_F(Serve, LibraryAfterTheScan) {
    auto a = curl(u("/api/library"));
    EXPECT_EQ(a.status, 200) << a.body;
    EXPECT_EQ(a.h("content-type"), "application/json");
    EXPECT_NE(a.body.find("Test Stick"), std::string::npos);
    EXPECT_NE(a.body.find("media/music/Band/Album/01 Song.mp3"), std::string::npos);
    EXPECT_NE(curl(u("/api/state")).body.find("\"scanning\":false"), std::string::npos);
    EXPECT_TRUE(launcher->read_until(" files from ", 5s));
}

TEST_F(Serve, PageFiles) {
    auto index = curl(u("/"));
    EXPECT_EQ(index.status, 200);
    EXPECT_EQ(index.h("content-type"), "text/html; charset=utf-8");
    EXPECT_EQ(index.h("cache-control"), "no-store");
    EXPECT_EQ(index.body, curl(u("/index.html")).body);
    // The page must match the file in the source tree byte for byte.
    EXPECT_EQ(index.body, read_all(stdfs::path(KESTRUM_SOURCE_DIR) / "player-page/index.html"));
    auto lib = curl(u("/library.js"));
    EXPECT_EQ(lib.status, 200);
    EXPECT_EQ(lib.h("content-type"), "text/javascript; charset=utf-8");
    EXPECT_TRUE(lib.body.empty());
    // Page names are matched exactly: other capitals or a slash at the end find nothing.
    EXPECT_EQ(curl(u("/INDEX.html")).status, 404);
    EXPECT_EQ(curl(u("/index.html/")).status, 404);
}

TEST_F(Serve, EmbeddedCovers) {
    auto a = curl(u("/cover/media/music/Band/Covered/cover.mp3"));
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.h("content-type"), "image/jpeg");
    EXPECT_EQ(a.body, read_all(fixture("cover.jpg")));
    // Cover tags start with c and media tags with m, so the tag of a song never matches that of
    // the picture inside it.
    std::string tag = a.h("etag");
    EXPECT_TRUE(tag.starts_with("\"c")) << tag;
    EXPECT_EQ(curl(u("/cover/media/music/Band/Covered/cover.mp3"), {"-H", "If-None-Match: " + tag}).status, 304);
    auto none = curl(u("/cover/media/music/Band/Covered/plain.mp3"));
    EXPECT_EQ(none.status, 404);
    EXPECT_EQ(none.body, "no cover");
    // A path that leaves media gets the same answer as a song without a picture.
    EXPECT_EQ(curl(u("/cover/media/%2e%2e/kestrum.toml")).body, "no cover");
    // A picture that claims to be a page is never served as one.
    auto evil = curl(u("/cover/media/music/Band/Covered/evil.mp3"));
    EXPECT_EQ(evil.status, 200);
    EXPECT_EQ(evil.h("content-type"), "application/octet-stream");
}

TEST_F(Serve, ChaptersAndSubtitles) {
    auto ch = curl(u("/chapters/media/music/Band/Chapters/chapters.mp3"));
    EXPECT_EQ(ch.status, 200);
    EXPECT_EQ(ch.h("content-type"), "application/json");
    EXPECT_NE(ch.body.find("Intro"), std::string::npos) << ch.body;
    EXPECT_NE(ch.body.find("Outro"), std::string::npos) << ch.body;
    // A single chapter gives nothing to jump between and is answered like none at all.
    auto one = curl(u("/chapters/media/music/Band/Chapters/onechapter.mp3"));
    EXPECT_EQ(one.status, 404);
    EXPECT_EQ(one.body, "no chapters");

    auto srt = curl(u("/sub/media/video/Film/film.srt"));
    EXPECT_EQ(srt.status, 200);
    EXPECT_EQ(srt.h("content-type"), "text/vtt; charset=utf-8");
    EXPECT_TRUE(srt.body.starts_with("WEBVTT")) << srt.body;
    // SRT puts a comma before the milliseconds and WebVTT needs a dot, so 00:00:01,000 must come
    // out as 00:00:01.000.
    EXPECT_NE(srt.body.find("00:00:01.000 --> 00:00:02.500"), std::string::npos) << srt.body;
    // For a song, the same route gives the lyrics stored in the file.
    auto lyr = curl(u("/sub/media/music/Band/Covered/cover.mp3"));
    EXPECT_EQ(lyr.status, 200);
    EXPECT_NE(lyr.body.find("Line one"), std::string::npos);
    EXPECT_EQ(curl(u("/sub/media/music/Band/Covered/plain.mp3")).body, "no subtitles");
    EXPECT_EQ(curl(u("/sub/media/docs/notes.txt")).status, 404);
}

TEST_F(Serve, SharingRoutesWhileNotSharing) {
    auto a = curl(u("/api/lan"));
    EXPECT_EQ(a.status, 404);
    EXPECT_EQ(a.body, "not on a LAN");
    EXPECT_EQ(curl(u("/api/lan.svg")).body, "not on a LAN");
    // Switching off what is already off succeeds, so the page need not know the state first.
    auto off = curl(u("/api/lan/off"), {"-X", "POST", "-H", "X-Kq: 1"});
    EXPECT_EQ(off.status, 200);
    EXPECT_NE(off.body.find("\"lan\":null"), std::string::npos);
}

// Each request lacks one thing: the X-Kq header, an Origin with the launcher's own port, the exact
// header value 1, a path that takes POST, or an empty body. A web page elsewhere cannot add such a
// header without the browser first asking the server.
TEST_F(Serve, PostCommandsOnlyFromThisComputersPage) {
    auto bare = curl(u("/api/quit"), {"-X", "POST"});
    EXPECT_EQ(bare.status, 403);
    EXPECT_EQ(bare.body, "only this computer can do that");
    auto foreign = curl(u("/api/quit"), {"-X", "POST", "-H", "X-Kq: 1", "-H", "Origin: http://127.0.0.1:1"});
    EXPECT_EQ(foreign.status, 403);
    EXPECT_EQ(curl(u("/api/quit"), {"-X", "POST", "-H", "X-Kq: true"}).status, 403);
    auto state = curl(u("/api/state"), {"-X", "POST", "-H", "X-Kq: 1"});
    EXPECT_EQ(state.status, 405);
    auto body = curl(u("/api/quit"), {"-X", "POST", "-H", "X-Kq: 1", "-d", "x=1"});
    EXPECT_EQ(body.status, 400);
    EXPECT_EQ(body.body, "bad request");
    EXPECT_EQ(curl(u("/api/state")).status, 200);  // still running
}

// Here the Origin carries the launcher's real port, so the command is accepted, unlike port 1
// above. The answer must arrive before the process ends.
TEST(Quit, EndsTheProcessWithCodeZero) {
    Stick stick;
    Launcher l(stick.root);
    auto a = curl(l.url() + "api/quit",
                  {"-X", "POST", "-H", "X-Kq: 1", "-H", "Origin: http://localhost:" + std::to_string(l.port)});
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, "bye");
    EXPECT_EQ(l.wait_exit(5s), 0);
}

TEST(Scan, FailureAndEmptySticks) {
    Stick empty;
    Launcher l(empty.root);
    auto line = l.read_until(" files from ", 10s);
    ASSERT_TRUE(line);
    // The dot before the number matters: without it, "10 files from" would match as well.
    EXPECT_NE(line->find(" · 0 files from "), std::string::npos) << *line;
    EXPECT_EQ(curl(l.url() + "api/library").status, 200);
}

// The new content differs in length too, 5 bytes against 9. With the old tag, both a repeat
// request and a range must bring the whole new file, as the client's copy belongs to the old one.
TEST(Media, AFileChangedBetweenRequestsGetsANewTag) {
    Stick stick;
    stick.put("media/music/a.mp3", "12345");
    Launcher l(stick.root);
    auto first = curl(l.url() + "media/music/a.mp3");
    stick.put("media/music/a.mp3", "123456789");
    auto second = curl(l.url() + "media/music/a.mp3", {"-H", "If-None-Match: " + first.h("etag")});
    EXPECT_EQ(second.status, 200);
    EXPECT_EQ(second.body, "123456789");
    EXPECT_NE(second.h("etag"), first.h("etag"));
    auto ranged = curl(l.url() + "media/music/a.mp3", {"-r", "0-1", "-H", "If-Range: " + first.h("etag")});
    EXPECT_EQ(ranged.status, 200);
    EXPECT_EQ(ranged.body, "123456789");
}
