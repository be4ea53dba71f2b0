// The real manager on port 0 over folder sticks under KQ_STICKS_UNDER, driven with curl: the
// guards, the routes' methods, the stick list, a whole write, a cancelled write and a stale plan.
#include "server.hpp"

#include <map>
#include <regex>

#include "sticks.hpp"

using namespace server;

namespace {

// The same text answers an absent, an altered and a shortened token, and also an unknown path
// asked for without one, so a caller cannot tell these cases apart.
const std::string token_text = "{\"error\":\"missing or wrong token; open the address the manager printed\"}";

// A sticks folder holding two folder sticks "a" (label AA) and "b" (label BB), a folder
// without settings and a file, and a source beside it.
struct World {
    // Members are initialised in the order they are declared, so tree and top have to stay ahead
    // of the paths built on them.
    kestrum_test::Tree tree;
    stdfs::path top = tree.root();
    stdfs::path sticks = top / "sticks";
    stdfs::path a = sticks / "a";
    stdfs::path b = sticks / "b";
    stdfs::path source = top / "src";
    World() {
        put(a / "kestrum.toml", "label = \"AA\"\n");
        // The name line is a setting the source does not have; the plan test looks for it in
        // settings_differ.
        put(b / "kestrum.toml", "label = \"BB\"\nname = \"Other\"\n");
        // Without a kestrum.toml this folder is refused as a stick in a plan, and it is the one
        // that the list of blank sticks offers.
        stdfs::create_directories(sticks / "blank");
        put(sticks / "loose.txt", "x");
        put(source / "kestrum.toml", "label = \"SRC\"\n");
        // The three files have 300000, 6 and 5 bytes. Their sum, 300011, is written out in the
        // test of a whole write, so a change here has to be made there too.
        put(source / "media/music/Band/Album/01.mp3", std::string(300000, 'a'));
        put(source / "media/music/Band/Album/02.mp3", "second");
        put(source / "media/docs/readme.txt", "words");
    }
    ~World() {
        // With an error_code a failed removal does not throw, which in a destructor would end the
        // test program.
        std::error_code ec;
        stdfs::remove_all(top, ec);
    }
    static void put(const stdfs::path& p, const std::string& bytes) { kestrum_test::put(p, bytes); }
    std::vector<std::pair<std::string, std::string>> env(const std::string& slow = "") const {
        std::vector<std::pair<std::string, std::string>> e = {{"KQ_STICKS_UNDER", sticks.string()}};
        // An empty slow leaves KQ_SLOW_COPY out altogether instead of setting it to an empty
        // value.
        if (!slow.empty()) e.emplace_back("KQ_SLOW_COPY", slow);
        return e;
    }
};

// Takes the first match in the text. A missing key gives 0, just like a real 0, so a check for 0
// would not notice that the key is gone. The pattern includes the key's opening quote, so "bytes"
// is not found inside "total_bytes".
std::uint64_t number(const std::string& json, const std::string& key) {
    std::smatch m;
    if (!std::regex_search(json, m, std::regex("\"" + key + "\":([0-9]+)"))) return 0;
    return std::stoull(m[1]);
}

// Polls the progress answer until the job is done (at most 30 s); the last answer.
std::string until_done(const Manager& m) {
    std::string body;
    for (int i = 0; i < 600; ++i) {
        body = m.call("/api/progress").body;
        if (body.find("\"done\":true") != std::string::npos) return body;
        std::this_thread::sleep_for(50ms);
    }
    // ADD_FAILURE records the failure without stopping, so the caller goes on with the last answer
    // and makes its own checks on it.
    ADD_FAILURE() << "the job never finished: " << body;
    return body;
}

// Sends the sticks as repeated fields in the order given; the labels passed to apply have to
// follow that same order. A refused plan is recorded as a failure and the function still returns,
// because gtest's ASSERT macros cannot be used where a value is returned.
std::string plan(const Manager& m, const World& w, std::vector<stdfs::path> sticks, bool deep = false) {
    std::vector<std::string> f = {"source=" + w.source.string()};
    for (auto& s : sticks) f.push_back("stick=" + s.string());
    if (deep) f.push_back("deep=1");
    auto a = m.post("/api/plan", f);
    EXPECT_EQ(a.status, 200) << a.body;
    return member(a.body, "plan");
}

}  // namespace

TEST(ManagerServer, GuardsAndMethodsAnswerBeforeAnyRoute) {
    World w;
    Manager m(w.env());
    ASSERT_NE(m.port, 0);
    std::string t = m.token;
    std::string wrong = t;
    // Changing one character keeps the length, so this row tests the comparison itself and not a
    // length check. Choosing b when the character is already a makes sure that the two tokens
    // differ.
    wrong[17] = wrong[17] == 'a' ? 'b' : 'a';
    std::string origin = "http://127.0.0.1:" + std::to_string(m.port);
    // The rows also fix the order of the checks. The token comes before the route: an unknown path
    // gets 403 without it and 404 with it. The method comes before the fields: reading /api/plan
    // gets 405, not a complaint about the source. In the row with p"9 the id is first quoted
    // inside the message and the message is then escaped for JSON, so the quote within the id ends
    // up with three backslashes.
    struct Case {
        std::string what, path;
        std::vector<std::string> args;
        int status;
        std::string body;
    } cases[] = {
        {"no token", "/api/progress", {}, 403, token_text},
        {"one wrong byte", "/api/progress", {"-H", "X-Kq-Token: " + wrong}, 403, token_text},
        {"one short", "/api/progress", {"-H", "X-Kq-Token: " + t.substr(1)}, 403, token_text},
        {"right", "/api/progress", {"-H", "x-kq-token: " + t}, 200, "{\"job\":null}"},
        {"unknown path without token", "/api/nope", {}, 403, token_text},
        {"unknown path", "/api/nope", {"-H", "X-Kq-Token: " + t}, 404, "{\"error\":\"no such route\"}"},
        {"doctor without a stick",
         "/api/doctor",
         {"-H", "X-Kq-Token: " + t},
         400,
         "{\"error\":\"which stick? (stick=...)\"}"},
        {"foreign origin",
         "/api/progress",
         {"-H", "X-Kq-Token: " + t, "-H", "Origin: http://evil.example"},
         403,
         "{\"error\":\"calls from other sites are refused\"}"},
        {"own origin", "/api/progress", {"-H", "X-Kq-Token: " + t, "-H", "Origin: " + origin}, 200, "{\"job\":null}"},
        {"other port",
         "/api/progress",
         {"-H", "X-Kq-Token: " + t, "-H", "Origin: http://127.0.0.1:1"},
         403,
         "{\"error\":\"calls from other sites are refused\"}"},
        {"bad host",
         "/api/progress",
         {"-H", "X-Kq-Token: " + t, "-H", "Host: evil.example"},
         403,
         "{\"error\":\"this address is not served\"}"},
        {"read of a change", "/api/plan", {"-H", "X-Kq-Token: " + t}, 405, "{\"error\":\"wrong method\"}"},
        {"change of a read",
         "/api/progress",
         {"-H", "X-Kq-Token: " + t, "-X", "POST"},
         405,
         "{\"error\":\"wrong method\"}"},
        {"post in lower case is a read",
         "/api/apply",
         {"-H", "X-Kq-Token: " + t, "-X", "post"},
         405,
         "{\"error\":\"wrong method\"}"},
        {"PUT counts as a read", "/api/progress", {"-H", "X-Kq-Token: " + t, "-X", "PUT"}, 200, "{\"job\":null}"},
        {"cancel without a job",
         "/api/cancel",
         {"-H", "X-Kq-Token: " + t, "-X", "POST"},
         409,
         "{\"error\":\"no copy is running\"}"},
        {"apply of no plan",
         "/api/apply",
         {"-H", "X-Kq-Token: " + t, "-d", "plan=p\"9"},
         404,
         "{\"error\":\"no plan \\\"p\\\\\\\"9\\\"; plan again\"}"},
        {"/api is a page path", "/api", {}, 404, "not found\n"},
        {"head of the page", "/", {"-I"}, 405, ""},
        {"post of a page file", "/index.html", {"-X", "POST"}, 405, "wrong method\n"},
        {"post of no file", "/nothing", {"-X", "POST"}, 404, "not found\n"},
        {"page with bad host", "/", {"-H", "Host: evil.example"}, 403, "this address is not served\n"},
    };
    for (auto& c : cases) {
        // The request goes through curl directly because m.call sends the right token by itself,
        // and several rows need it absent or wrong.
        auto a = curl(m.url(c.path), c.args);
        EXPECT_EQ(a.status, c.status) << c.what;
        // With -I curl sends HEAD and prints the headers, so there is no body to compare.
        if (c.what != "head of the page") {
            EXPECT_EQ(a.body, c.body) << c.what;
        }
        // The slash at the end matters: /api alone is treated as a page path and answers in plain
        // text.
        if (c.path.starts_with("/api/")) {
            EXPECT_EQ(a.h("content-type"), "application/json") << c.what;
        }
        // Neither the page nor an answer may be shown inside another page's frame.
        EXPECT_EQ(a.h("x-frame-options"), "DENY") << c.what;
        EXPECT_EQ(a.h("content-security-policy"), "frame-ancestors 'none'") << c.what;
    }
    auto page = curl(m.url("/"));
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.h("content-type"), "text/html; charset=utf-8");
    // Both addresses give the same page, byte for byte.
    EXPECT_EQ(page.body, curl(m.url("/index.html")).body);
    EXPECT_EQ(page.h("cache-control"), "no-store");

    // No Host at all, and bodies over the limit however the guards would judge them.
    EXPECT_NE(raw(m.port, "GET /api/progress HTTP/1.1\r\nX-Kq-Token: " + t + "\r\n\r\n").find("403 Forbidden"),
              std::string::npos);
    // One byte more than 64 KiB, the largest body that is taken.
    std::string big(65537, 'x');
    auto over = raw(m.port, "POST /api/plan HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Kq-Token: " + t +
                                "\r\nContent-Length: 65537\r\n\r\n" + big);
    EXPECT_NE(over.find("400 Bad Request"), std::string::npos);
    EXPECT_NE(over.find("\r\n\r\nbad request\n"), std::string::npos);
    // source=/ has 8 bytes, so with 65528 more the body is exactly 65536 and still passes. The
    // refusal now comes from the route, about the folder, which shows that the request got that
    // far.
    auto at_limit = m.call("/api/plan", {"--data-binary", "source=/" + std::string(65536 - 8, 'y')});
    EXPECT_EQ(at_limit.status, 400);
    EXPECT_EQ(at_limit.body, "{\"error\":\"the source has no kestrum.toml; make one with new\"}");
    // No body follows and no token is sent, yet the answer is 400 and not 403: the announced
    // length is judged on its own, before the guards and without waiting for the bytes.
    auto header_only = raw(m.port, "POST /api/plan HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 99999\r\n\r\n");
    EXPECT_NE(header_only.find("400 Bad Request"), std::string::npos);
    // Two Host lines and versions other than HTTP/1.x, on a page and on the API alike.
    for (const std::string& head : std::vector<std::string>{
             "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nHost: evil.example\r\n",
             "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nhost: 127.0.0.1\r\n", "GET / HTTP/2.0\r\nHost: 127.0.0.1\r\n",
             "GET /api/progress HTTP/3\r\nHost: 127.0.0.1\r\nX-Kq-Token: " + t + "\r\n"}) {
        // The second head repeats the same address and is refused all the same, so two Host lines
        // are enough, whatever they say. The last one asks for an API path and still gets the
        // plain text, not a JSON error.
        auto a = parse(raw(m.port, head + "\r\n"));
        EXPECT_EQ(a.status, 400) << head;
        EXPECT_EQ(a.body, "bad request\n") << head;
    }
}

TEST(ManagerServer, PrintsOneAddressLineWithAFreshTokenEachRun) {
    World w;
    // Both managers run at the same time, which port 0 allows because the system gives each its
    // own port.
    Manager one(w.env()), two(w.env());
    // The token stands after the #, a part of an address that browsers keep to themselves and do
    // not send with a request.
    EXPECT_TRUE(std::regex_match(one.line, std::regex("manager API on http://127\\.0\\.0\\.1:[0-9]+/#t=[0-9a-f]{32} "
                                                      "\\(this computer only; Ctrl\\+C stops it\\)")))
        << one.line;
    EXPECT_NE(one.token, two.token);
    // The pause gives the manager time to print anything more before its whole output is compared
    // with the one line.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(one.output(), one.line + "\n");
}

TEST(ManagerServer, ListsOnlyFolderSticksWithSettings) {
    World w;
    Manager m(w.env());
    auto a = m.call("/api/sticks");
    EXPECT_EQ(a.status, 200);
    // The file system and the free space depend on the machine, so they are matched by shape. The
    // rest is fixed: a comes before b, and neither blank nor loose.txt appears.
    std::regex shape("\\{\"sticks\":\\[\\{\"path\":\"" + w.a.string() +
                     "\",\"label\":\"AA\",\"fs\":\"[^\"]+\",\"free\":[0-9]+\\},"
                     "\\{\"path\":\"" +
                     w.b.string() + "\",\"label\":\"BB\",\"fs\":\"[^\"]+\",\"free\":[0-9]+\\}\\]\\}");
    EXPECT_TRUE(std::regex_match(a.body, shape)) << a.body;

    // A sticks folder that does not exist gives an empty list and not an error.
    Manager none({{"KQ_STICKS_UNDER", (w.top / "missing").string()}});
    EXPECT_EQ(none.call("/api/sticks").body, "{\"sticks\":[]}");
}

TEST(ManagerServer, PlanApplyAndProgressWriteBothSticksByteForByte) {
    World w;
    Manager m(w.env());
    // One folder that is not a stick refuses the whole plan, although the other one is good.
    auto refused = m.post("/api/plan", {"source=" + w.source.string(), "stick=" + w.a.string(),
                                        "stick=" + (w.sticks / "blank").string()});
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(refused.body, "{\"error\":\"" + (w.sticks / "blank").string() + ": no kestrum.toml; not a stick\"}");
    EXPECT_EQ(m.post("/api/plan", {"source=" + w.source.string()}).body, "{\"error\":\"pick at least one stick\"}");

    auto p = m.post("/api/plan", {"source=" + w.source.string(), "stick=" + w.a.string(), "stick=" + w.b.string()});
    ASSERT_EQ(p.status, 200);
    // The two refused plans above took no number, so the first good one is p1.
    EXPECT_EQ(member(p.body, "plan"), "p1");
    EXPECT_NE(p.body.find("\"packed\":false,\"stale\":[]"), std::string::npos) << p.body;
    EXPECT_NE(p.body.find("{\"rel\":\"media/music/Band/Album/01.mp3\",\"size\":300000}"), std::string::npos);
    // The stick b has a name and the source has none, so name is reported for b. The stick a has
    // just a label, which gives the empty list in the next check. Labels differ on all three and
    // are not reported.
    EXPECT_NE(p.body.find("\"settings_differ\":[\"name\"]"), std::string::npos) << p.body;
    EXPECT_NE(p.body.find("\"settings_differ\":[]"), std::string::npos) << p.body;

    // Labels are compared with the plan's sticks in order: AA is right for a, XX is wrong for b.
    // One wrong label holds back the write to both, so nothing lands on a either. The plan
    // survives this refusal, which is why p1 can be started next.
    auto gate = m.post("/api/apply", {"plan=p1", "label=AA", "label=XX"});
    EXPECT_EQ(gate.status, 400) << gate.body;
    EXPECT_FALSE(stdfs::exists(w.a / "media"));
    auto go = m.post("/api/apply", {"plan=p1", "label=AA", "label=BB"});
    ASSERT_EQ(go.status, 202) << go.body;
    // Plans and jobs share one counter: p1, then j2, and the plan at the end of this test is p3.
    EXPECT_EQ(go.body, "{\"job\":\"j2\"}");
    auto done = until_done(m);
    EXPECT_NE(done.find("\"cancelled\":false"), std::string::npos);
    // The first total in the answer is 3, the files of one stick, and not 6 for the pair.
    EXPECT_EQ(number(done, "total"), 3u);
    for (auto& stick : {w.a, w.b})
        for (auto rel : {"media/music/Band/Album/01.mp3", "media/music/Band/Album/02.mp3", "media/docs/readme.txt"})
            EXPECT_TRUE(::sticks::cmp(w.source / rel, stick / rel)) << stick << " " << rel;
    // 300000, 6 and 5 bytes make 300011, counted for one stick. The empty current shows that no
    // file is in hand any more.
    EXPECT_NE(
        done.find("\"copied\":3,\"bytes\":300011,\"total_bytes\":300011,\"missed\":0,\"current\":\"\",\"failed\":[]"),
        std::string::npos)
        << done;
    // A plan starts at most one write.
    EXPECT_EQ(m.post("/api/apply", {"plan=p1", "label=AA", "label=BB"}).status, 404);
    EXPECT_EQ(plan(m, w, {w.a}, true), "p3");
}

TEST(ManagerServer, CancelDuringASlowCopyLeavesNoPartialFileUnderItsFinalName) {
    World w;
    // With KQ_SLOW_COPY set as well, 6 MiB take long enough to copy that the polls can catch this
    // file halfway and the cancel falls inside it.
    World::put(w.source / "media/video/big.mp4", std::string(6 * 1048576, 'v'));
    Manager m(w.env("+150"));
    // Both plans are made before the first job starts. That job writes to a and changes neither
    // the source nor b, so the second plan is still good when its turn comes at the end.
    auto first = plan(m, w, {w.a});
    auto second = plan(m, w, {w.b});
    ASSERT_EQ(m.post("/api/apply", {"plan=" + first, "label=AA"}).status, 202);
    std::string body;
    // Up to 400 polls, 20 ms apart, wait until the video is the current file and some bytes are
    // counted. Cancelling earlier could stop the job between files and leave no partial file to
    // look at.
    for (int i = 0; i < 400; ++i) {
        body = m.call("/api/progress").body;
        if (member(body, "current") == "media/video/big.mp4" && number(body, "bytes") > 0) break;
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_EQ(member(body, "current"), "media/video/big.mp4") << body;
    // A refusal because of a running job does not use the plan up: the same id starts its own job
    // at the end of this test.
    auto busy = m.post("/api/apply", {"plan=" + second, "label=BB"});
    EXPECT_EQ(busy.status, 409);
    EXPECT_EQ(busy.body, "{\"error\":\"a job is already running; wait for it to finish\"}");
    auto c = m.post("/api/cancel", {});
    EXPECT_EQ(c.status, 202);
    // The two plans took the numbers 1 and 2, so the job is j3.
    EXPECT_EQ(c.body, "{\"cancel\":\"j3\"}");
    // The cancel shows in the progress at once, while the job may still be stopping. The files are
    // looked at after until_done, when nothing changes them any more.
    EXPECT_NE(m.call("/api/progress").body.find("\"cancelled\":true"), std::string::npos);
    auto done = until_done(m);
    EXPECT_NE(done.find("\"cancelled\":true"), std::string::npos);
    // The file that the cancel cut short is not counted as failed.
    EXPECT_NE(done.find("\"failed\":[]"), std::string::npos) << done;
    // The bytes go into a file ending in .kqpart, so what was copied before the cancel does not
    // stand under the name a reader would open. The partial file stays on the stick and is shorter
    // than the 6 MiB.
    EXPECT_FALSE(stdfs::exists(w.a / "media/video/big.mp4"));
    EXPECT_TRUE(stdfs::exists(w.a / "media/video/big.mp4.kqpart"));
    EXPECT_LT(stdfs::file_size(w.a / "media/video/big.mp4.kqpart"), 6u * 1048576);
    // Files not yet begun stay unwritten; the ones done before are whole.
    for (auto& e : stdfs::recursive_directory_iterator(w.a / "media")) {
        if (!e.is_regular_file() || e.path().extension() == ".kqpart") continue;
        // The path starts below the stick, at media, so the same path under the source leads to
        // the original.
        auto rel = e.path().lexically_relative(w.a);
        EXPECT_TRUE(::sticks::cmp(w.source / rel, e.path())) << rel;
    }
    // Once the job is done there is nothing left to cancel, even though it ended by a cancel.
    EXPECT_EQ(m.post("/api/cancel", {}).status, 409);
    // The next job starts with the flag cleared and runs to its end.
    ASSERT_EQ(m.post("/api/apply", {"plan=" + second, "label=BB"}).status, 202);
    // done is filled again here; the checks below are about the second job, which copies the same
    // video in full.
    done = until_done(m);
    EXPECT_NE(done.find("\"cancelled\":false"), std::string::npos);
    EXPECT_TRUE(::sticks::cmp(w.source / "media/video/big.mp4", w.b / "media/video/big.mp4"));
}

TEST(ManagerServer, AStalePlanIsRefusedAndForgotten) {
    World w;
    Manager m(w.env());
    auto id = plan(m, w, {w.a});
    // One more file in the source is enough to make the plan stale; nothing it already listed has
    // changed.
    World::put(w.source / "media/docs/new.txt", "added after the plan");
    auto a = m.post("/api/apply", {"plan=" + id, "label=AA"});
    EXPECT_EQ(a.status, 409);
    EXPECT_EQ(a.body, "{\"error\":\"the source or a stick changed since the plan; plan again\"}");
    // A stale plan is dropped with its first refusal, so the second try gets 404. After a wrong
    // label or a running job, by contrast, the same id can be tried again.
    EXPECT_EQ(m.post("/api/apply", {"plan=" + id, "label=AA"}).status, 404);
    EXPECT_FALSE(stdfs::exists(w.a / "media"));
}

TEST(ManagerServer, PackTakesLaunchersOnlyFromTheFixedBinFolder) {
    World w;
    auto bin = w.top / "bin";
    auto other = w.top / "other";
    stdfs::create_directories(bin);
    stdfs::create_directories(other);
    // The launcher folder is fixed when the manager starts, and this one is empty.
    Manager m(w.env(), {"--bin", bin.string()});
    World::put(other / "kestrum-launcher", "#!/bin/sh\n");
    auto a = m.post("/api/pack", {"source=" + w.source.string(), "bin=" + other.string()});
    EXPECT_EQ(a.status, 400);
    // The message names the folder from the start, not the one in the request: the bin field
    // changes nothing, although other does hold a launcher.
    EXPECT_EQ(a.body, "{\"error\":\"" + bin.string() +
                          ": no kestrum-launcher or kestrum-launcher.exe; run `just launchers`\"}");
    EXPECT_FALSE(stdfs::exists(w.source / "launcher"));
}

// Silent and trickling connections wait in the loop, not in a worker: the page and the API
// answer while every one of them is still open.
TEST(ManagerServer, SilentAndTricklingConnectionsDoNotHoldThePageBack) {
    World w;
    Manager m(w.env());
    // 64 and 200 connections make the 264 sockets checked next. They stay open while the two
    // requests below are made, since crowd lives to the end of the test.
    Crowd crowd(m.port, 64, 200);
    ASSERT_EQ(crowd.socks.size(), 264u);
    auto page = parse(raw(m.port, get_req("/"), 30s));
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.body.find("<html"), std::string::npos);
    auto progress = parse(raw(m.port, get_req("/api/progress", "X-Kq-Token: " + m.token + "\r\n"), 30s));
    EXPECT_EQ(progress.body, "{\"job\":null}");
    // Without this check the answers could also come from a manager that closed the waiting
    // connections to make room.
    EXPECT_EQ(crowd.cut_off(), 0);
}

// Paths from the page are checked before any system call; a new source is never made through
// a link, in a system folder or in the home folder itself.
TEST(ManagerServer, PathsFromTheApiAreRefusedBeforeTheyReachTheDisk) {
    World w;
    auto home = w.top / "home";
    stdfs::create_directories(home / "w");
    stdfs::create_directories(home / "empty");
    // The first link leads to an empty folder, the second to a place that does not exist. A source
    // made through either would turn up in empty or in elsewhere, where the last checks look.
    stdfs::create_directory_symlink(home / "empty", home / "link");
    stdfs::create_directory_symlink(w.top / "elsewhere", home / "dangling");
    Manager m({{"KQ_STICKS_UNDER", w.sticks.string()}, {"HOME", home.string()}});
    // In this test raw hides the helper of the same name. --data-raw sends the body unchanged, so
    // %00 reaches the manager still encoded and the manager is the one to decode it.
    auto raw = [&](const std::string& route, const std::string& body) { return m.call(route, {"--data-raw", body}); };
    auto error = [](const std::string& text) { return "{\"error\":\"" + text + "\"}"; };

    // Decoded, %00 is a NUL byte, and a C string ends there: a system call would see the path up
    // to nul and miss the rest. The check on that folder shows that no such shortened path was
    // used.
    auto nul = raw("/api/new", "label=Car&dir=" + (home / "w").string() + "/nul%00/../../x");
    EXPECT_EQ(nul.status, 400);
    EXPECT_EQ(nul.body, error("dir: a path may not hold a NUL character"));
    EXPECT_FALSE(stdfs::exists(home / "w/nul"));
    // The third row gives a good stick before the bad one, so testing the first of the repeated
    // values would not be enough.
    const struct {
        std::string route, body, text;
    } relative[] = {
        {"/api/new", "label=Car&dir=kq-relative", "dir: not a full path; give it from the top (absolute)"},
        {"/api/plan", "source=kq-relative&stick=" + w.a.string(),
         "source: not a full path; give it from the top (absolute)"},
        {"/api/plan", "source=" + w.source.string() + "&stick=" + w.a.string() + "&stick=a%00b",
         "stick: a path may not hold a NUL character"},
        {"/api/import", "from=./old&source=" + w.source.string(),
         "from: not a full path; give it from the top (absolute)"},
    };
    for (const auto& c : relative) {
        auto r = raw(c.route, c.body);
        EXPECT_EQ(r.status, 400) << c.body;
        EXPECT_EQ(r.body, error(c.text)) << c.body;
    }
    auto dirs = m.call("/api/dirs?path=kq-relative");
    EXPECT_EQ(dirs.body, error("path: not a full path; give it from the top (absolute)"));
    EXPECT_FALSE(stdfs::exists("kq-relative"));

    // The refusal for the home folder names the resolved path, so the expected text has to be
    // resolved too, or it would differ where the test folder itself is reached through a link. The
    // rows for links expect the path as it was given.
    auto canon = [](const stdfs::path& p) { return stdfs::canonical(p).string(); };
    // The last row leads to home/fresh, which by its plain name can be made, as the folder browser
    // test does. It is refused for its form alone.
    const struct {
        stdfs::path dir;
        std::string text;
    } refused[] = {
        {home / "link", (home / "link").string() + ": a link; give the folder itself"},
        {home / "dangling", (home / "dangling").string() + ": a link; give the folder itself"},
        {home, "refusing " + canon(home) + ": that is the home folder"},
        {"/tmp", "refusing /tmp: a system folder, never a stick"},
        {home / "w/../fresh", (home / "w/../fresh").string() + ": give the folder's path without . or .. parts"},
    };
    for (const auto& c : refused) {
        auto r = m.post("/api/new", {"dir=" + c.dir.string(), "label=Car"});
        EXPECT_EQ(r.status, 400) << c.dir;
        EXPECT_EQ(r.body, error(c.text)) << c.dir;
    }
    EXPECT_TRUE(stdfs::is_empty(home / "empty"));
    EXPECT_FALSE(stdfs::exists(w.top / "elsewhere"));
    EXPECT_FALSE(stdfs::exists(home / "fresh"));
    EXPECT_FALSE(stdfs::exists(home / "kestrum.toml"));
}

// Every path parameter, absent, empty or relative, is refused before anything is read or
// written: none of them may mean the manager's working folder, here a source of its own.
TEST(ManagerServer, NoPathParameterFallsBackOnTheWorkingFolder) {
    World w;
    auto work = w.top / "work";
    // Both the working folder and kq-rel inside it are complete sources. A route that fell back on
    // either would find something to read or change there, instead of failing for another reason
    // and passing this test by luck.
    World::put(work / "kestrum.toml", "label = \"WORK\"\n");
    World::put(work / "media/music/Band/Album/01.mp3", "tune");
    World::put(work / "kq-rel/kestrum.toml", "label = \"REL\"\n");
    World::put(work / "kq-rel/media/music/Band/Album/01.mp3", "tune");
    // Folders are listed as well, with / in place of bytes, so that a new empty folder shows up
    // too.
    auto listing = [&] {
        std::map<std::string, std::string> out;
        for (auto& e : stdfs::recursive_directory_iterator(work))
            out[e.path().string()] = e.is_regular_file() ? sticks::slurp(e.path()) : "/";
        return out;
    };
    const auto before = listing();
    Manager m(w.env(), {}, work);
    auto error = [](const std::string& text) { return "{\"error\":\"" + text + "\"}"; };
    const std::string src = "source=" + w.source.string(), stick = "stick=" + w.a.string();
    // Each row names the parameter under test and gives the other fields the route needs to get as
    // far as that parameter. The import row for source gives a from folder that is never made;
    // source is refused all the same, so its form is judged before from is looked for.
    const struct {
        bool post;
        std::string route, param;
        std::vector<std::string> fields;
        std::string missing;  // the route's own refusal when the parameter is absent; empty: a path is needed
    } routes[] = {
        {false, "/api/settings", "source", {}, ""},
        {true, "/api/settings", "source", {"name=Changed", "style=general"}, ""},
        {false, "/api/covers", "stick", {}, ""},
        {true, "/api/covers", "stick", {"label=WORK"}, ""},
        {false, "/api/doctor", "stick", {}, "which stick? (stick=...)"},
        {true, "/api/pack", "source", {}, ""},
        {true, "/api/plan", "source", {stick}, ""},
        {true, "/api/plan", "stick", {src}, "pick at least one stick"},
        {true, "/api/new", "dir", {"label=Car"}, "give a folder and a label"},
        {true, "/api/name", "path", {"label=Car", "size=1"}, "type the stick's path"},
        {true, "/api/import", "from", {src}, "give a folder to import from and a source"},
        {true,
         "/api/import",
         "source",
         {"from=" + (w.top / "old").string()},
         "give a folder to import from and a source"},
        {false, "/api/dirs", "path", {}, "-"},  // absent lists the home folder
    };
    for (const auto& r : routes) {
        // For the stick of /api/plan the three cases are: left out, "pick at least one stick";
        // empty, "stick: no path given"; and kq-rel, "stick: not a full path".
        const std::pair<std::string, std::string> cases[] = {
            {"missing", r.missing.empty() ? r.param + ": no path given; give it from the top (absolute)" : r.missing},
            {"empty", r.param + ": no path given; give it from the top (absolute)"},
            {"relative", r.param + ": not a full path; give it from the top (absolute)"},
        };
        for (const auto& [what, text] : cases) {
            // The dash marks the row where leaving the parameter out is a valid request, so there
            // is no refusal to check.
            if (text == "-") continue;
            auto fields = r.fields;
            if (what == "empty") fields.push_back(r.param + "=");
            if (what == "relative") fields.push_back(r.param + "=kq-rel");
            // With -G curl puts the --data-urlencode fields into the query of a GET, so the table
            // can write its fields the same way for both methods.
            std::vector<std::string> args = {"-G"};
            for (auto& f : fields) args.insert(args.end(), {"--data-urlencode", f});
            auto a = r.post ? m.post(r.route, fields) : m.call(r.route, args);
            EXPECT_EQ(a.status, 400) << r.route << " " << r.param << " " << what << ": " << a.body;
            EXPECT_EQ(a.body, error(text)) << r.route << " " << r.param << " " << what;
        }
    }
    // Compared once, after all the routes. The keys are full paths, so a difference names the file
    // that changed.
    EXPECT_EQ(listing(), before);
}

TEST(ManagerServer, FolderBrowserNewSourceAndBlankSticks) {
    World w;
    auto home = w.top / "home";
    // The expected list is in byte order, where capitals come first: Zed, abc, src. The hidden
    // folder, the file and the link made below are left out.
    for (auto name : {"abc", "Zed", ".hidden", "src"}) stdfs::create_directories(home / name);
    World::put(home / "src/kestrum.toml", "label = \"S\"\n");
    World::put(home / "file.txt", "not a folder");
    stdfs::create_directory_symlink(home / "abc", home / "link");
    Manager m({{"KQ_STICKS_UNDER", w.sticks.string()}, {"HOME", home.string()}});

    auto d = m.call("/api/dirs");
    EXPECT_EQ(d.body, "{\"path\":\"" + home.string() + "\",\"parent\":\"" + w.top.string() +
                          "\",\"dirs\":[{\"name\":\"Zed\",\"source\":false},{\"name\":\"abc\",\"source\":false},"
                          "{\"name\":\"src\",\"source\":true}]}");
    // {"path":" has 9 characters, so the slash goes in directly behind the home path. Asked for
    // with a slash at the end, path keeps it, while the parent and the list stay the same.
    EXPECT_EQ(m.call("/api/dirs?path=" + home.string() + "/").body, d.body.replace(9 + home.string().size(), 0, "/"));
    EXPECT_NE(m.call("/api/dirs?path=/").body.find("{\"path\":\"/\",\"parent\":null,"), std::string::npos);
    auto gone = m.call("/api/dirs?path=" + (w.top / "gone").string());
    EXPECT_EQ(gone.status, 404);
    EXPECT_EQ(gone.body, "{\"error\":\"" + (w.top / "gone").string() + ": cannot read that folder\"}");
    EXPECT_EQ(m.post("/api/dirs", {"path=/"}).status, 405);

    EXPECT_EQ(m.post("/api/new", {"dir=" + (home / "fresh").string(), "label="}).body,
              "{\"error\":\"give a folder and a label\"}");
    auto made = m.post("/api/new", {"dir=" + (home / "fresh").string(), "label=Car"});
    EXPECT_EQ(made.status, 200) << made.body;
    EXPECT_EQ(made.body, "{\"dir\":\"" + (home / "fresh").string() + "\"}");
    EXPECT_TRUE(stdfs::is_regular_file(home / "fresh/kestrum.toml"));
    // The folder blank lies among the sticks, and a new source is refused there.
    EXPECT_EQ(m.post("/api/new", {"dir=" + (w.sticks / "blank").string(), "label=Car"}).status, 400);

    auto blanks = m.call("/api/blanks").body;
    std::smatch got;
    // The match points into blanks, which therefore has to be a named string. Just blank is
    // offered: a and b have settings, and loose.txt is no folder. The size is captured for the
    // requests below.
    ASSERT_TRUE(std::regex_match(blanks, got,
                                 std::regex("\\{\"blanks\":\\[\\{\"path\":\"" + (w.sticks / "blank").string() +
                                            "\",\"size\":([0-9]+),\"free\":[0-9]+,\"fs\":\"[^\"]+\","
                                            "\"removable\":true\\}\\]\\}")))
        << blanks;
    std::string size = got[1];
    // The size is asked for before the path. The word null counts as no size at all, and with a
    // real size the next complaint is about the path.
    EXPECT_EQ(m.post("/api/name", {"label=Car"}).body, "{\"error\":\"which size did the list show? (size=...)\"}");
    EXPECT_EQ(m.post("/api/name", {"label=Car", "size=null"}).body,
              "{\"error\":\"which size did the list show? (size=...)\"}");
    EXPECT_EQ(m.post("/api/name", {"label=Car", "size=" + size}).body, "{\"error\":\"type the stick's path\"}");
    // The size has to be the one the list showed for this path, so a request made for a different
    // stick in the same place is refused.
    EXPECT_EQ(m.post("/api/name", {"path=" + (w.sticks / "blank").string(), "label=Car", "size=1"}).status, 400);
    auto named = m.post("/api/name", {"path=" + (w.sticks / "blank").string(), "label=Car", "size=" + size});
    EXPECT_EQ(named.status, 200) << named.body;
    EXPECT_EQ(named.body, "{\"wrote\":\"" + (w.sticks / "blank/kestrum.toml").string() + "\"}");
    // Now that kestrum.toml is written the folder has settings, so it is no longer blank.
    EXPECT_EQ(m.call("/api/blanks").body, "{\"blanks\":[]}");
}
