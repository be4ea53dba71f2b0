// The routes around a write, against the real manager with curl: a source's settings,
// receipts after real copy jobs, cover lookups against the HTTPS stand-in and imports, each
// compared with what the command line does.
#include <sys/stat.h>

#include <barrier>
#include <mutex>
#include <regex>
#include <set>

#include "kestrum_manager/prepare/settings.hpp"

#include "fake_services.hpp"
#include "server.hpp"
#include "sticks.hpp"

using namespace server;
using sticks::slurp;

namespace {

using kestrum_test::put;

// The text goes in as it stands, so a caller whose message holds quotes passes them already
// escaped for JSON, as the check for a used-up import plan does with \"q1\".
std::string err(const std::string& text) { return "{\"error\":\"" + text + "\"}"; }

// One stick labelled AA, and one source with a 5000-byte song and a five-byte readme; the receipts
// folder is named but not made. Members are initialised in the order they are declared, so tree
// has to stay first and top has to come before the paths built on it.
struct World {
    kestrum_test::Tree tree;
    stdfs::path top = tree.root();
    stdfs::path sticks = top / "sticks";
    stdfs::path a = sticks / "a";
    stdfs::path source = top / "src";
    stdfs::path receipts = top / "receipts";
    World() {
        put(a / "kestrum.toml", "label = \"AA\"\n");
        put(source / "kestrum.toml", "# mine\nname = \"Src\"\n");
        put(source / "media/music/Band/Album/01.mp3", std::string(5000, 'a'));
        put(source / "media/docs/readme.txt", "words");
    }
    ~World() {
        // The error_code form keeps a failed removal from throwing out of the destructor, which
        // would end the whole test program. Tests declare World before their Manager, so the
        // Manager is destroyed first and the folders go after it.
        std::error_code ec;
        stdfs::remove_all(top, ec);
    }
    std::vector<std::pair<std::string, std::string>> env() const {
        return {{"KQ_STICKS_UNDER", sticks.string()}, {"KQ_RECEIPTS", receipts.string()}};
    }
};

std::string until_done(const Manager& m) {
    std::string body;
    // 1200 polls with 50 ms between them give a job at least 60 seconds. Running out of polls is
    // recorded as a failure but does not stop the test: the caller goes on with the last answer.
    for (int i = 0; i < 1200; ++i) {
        body = m.call("/api/progress").body;
        if (body.find("\"done\":true") != std::string::npos) return body;
        std::this_thread::sleep_for(50ms);
    }
    ADD_FAILURE() << "the job never finished: " << body;
    return body;
}

// Plans the source for the stick and writes it; the job's last progress answer.
std::string write(const Manager& m, const World& w, const stdfs::path& stick, const std::string& label) {
    // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and so do
    // not compile in a function that returns a string. The id from the plan's answer is what ties
    // the apply to this plan.
    auto p = m.post("/api/plan", {"source=" + w.source.string(), "stick=" + stick.string()});
    EXPECT_EQ(p.status, 200) << p.body;
    auto go = m.post("/api/apply", {"plan=" + member(p.body, "plan"), "label=" + label});
    EXPECT_EQ(go.status, 202) << go.body;
    return until_done(m);
}

// Every file below the folder with its bytes.
std::map<std::string, std::string> tree(const stdfs::path& root) {
    // Keys are relative to the root, so two trees in different places compare equal when their
    // files match. Folders get no entry, so an extra empty folder goes unnoticed.
    std::map<std::string, std::string> out;
    for (auto& e : stdfs::recursive_directory_iterator(root))
        if (e.is_regular_file()) out[stdfs::relative(e.path(), root).string()] = slurp(e.path());
    return out;
}

}  // namespace

TEST(ToolsApi, SettingsAreReadAndChangedOnlyOnSources) {
    World w;
    Manager m(w.env());
    // The top folder holds the stick and the source further down but no kestrum.toml of its own,
    // so it does not count as a source.
    EXPECT_EQ(m.call("/api/settings?source=" + w.top.string()).body,
              err("the source has no kestrum.toml; make one with new"));
    EXPECT_EQ(m.call("/api/settings?source=" + w.source.string()).body,
              "{\"name\":\"Src\",\"style\":\"general\",\"accent\":\"\",\"enrichment\":false,"
              "\"styles\":[\"general\",\"quarrow-lintmoss\"]}");
    // The spaces around Family are kept, and enrichment=yes comes back as false: yes does not
    // switch it on. The parallel test below sends true, which does.
    auto saved = m.post("/api/settings", {"source=" + w.source.string(), "name= Family ", "style=quarrow-lintmoss",
                                          "accent=#0a0", "enrichment=yes"});
    EXPECT_EQ(saved.status, 200) << saved.body;
    EXPECT_EQ(saved.body,
              "{\"name\":\" Family \",\"style\":\"quarrow-lintmoss\",\"accent\":\"#0a0\","
              "\"enrichment\":false,\"styles\":[\"general\",\"quarrow-lintmoss\"]}");
    // The save edits the text instead of writing it afresh: the comment stays on top and name
    // keeps its line, with a new value.
    EXPECT_TRUE(slurp(w.source / "kestrum.toml").starts_with("# mine\nname = \" Family \"\n"));
    auto before = slurp(w.source / "kestrum.toml");
    // Copied into the file as it is, this accent would end its quoted string early and add a line
    // that turns enrichment on. The format check refuses it and the whole save with it: the name
    // x, fine by itself, is not written either, as the comparison with before shows.
    auto hostile = m.post("/api/settings", {"source=" + w.source.string(), "name=x", "style=general",
                                            "accent=#abc\"\nenrichment = true", "enrichment=false"});
    EXPECT_EQ(hostile.status, 400);
    EXPECT_EQ(hostile.body, err("accent: #rgb or #rrggbb only"));
    EXPECT_EQ(slurp(w.source / "kestrum.toml"), before);
    // A label in the file is not what makes this a stick: the next two tests save to a source
    // whose settings hold a label too.
    auto stick = m.post("/api/settings", {"source=" + w.a.string(), "name=x", "style=general"});
    EXPECT_EQ(stick.body, err("that is a stick; only a source's settings are edited here"));
}

// A save whose file landed is never answered as refused: an edit that grows a settings file
// past what the reader takes lands, and the answer says it could not be read back.
TEST(ToolsApi, ASavedFileThatCannotBeReadBackIsNotARefusal) {
    World w;
    Manager m(w.env());
    auto file = w.source / "kestrum.toml";
    // The label line has 14 bytes, and the # and the last line end add 2, so with 16 MiB less 20
    // of x the file is 4 bytes short of 16 MiB and can still be read. The save then adds lines of
    // 13, 18 and 19 bytes, 50 in all, and ends 46 bytes past the limit.
    const std::string big = "label = \"SRC\"\n#" + std::string((16u << 20) - 20, 'x') + "\n";
    put(file, big);
    // This refusal has to be tried before the save below, while the file can still be read. The
    // unknown style is caught before anything is written, so the answer is 400 and the bytes stay
    // as they were.
    auto refused = m.post("/api/settings", {"source=" + w.source.string(), "name=Big", "style=plain"});
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(refused.body, err("style: pick one of general, quarrow-lintmoss"));
    EXPECT_EQ(slurp(file), big);

    auto saved = m.post("/api/settings", {"source=" + w.source.string(), "name=Big", "style=general"});
    // 500 keeps this apart from the 400 above, after which the old settings still hold. Here the
    // new text is already on the disk.
    EXPECT_EQ(saved.status, 500);
    EXPECT_EQ(saved.body, err("saved, but could not be read back: " + file.string() +
                              ": larger than 16 MiB, more than settings may hold"));
    auto landed = slurp(file);
    // ASSERT protects the substr below, which throws when its start lies past the end of the text.
    // The message prints the length instead of 16 MiB of text.
    ASSERT_TRUE(landed.starts_with(big)) << landed.size();
    EXPECT_EQ(landed.substr(big.size()), "name = \"Big\"\nstyle = \"general\"\nenrichment = false\n");
}

TEST(ToolsApi, ParallelSettingsSavesEachAnswerTheirOwnWholeFile) {
    World w;
    // With its [ui] header already there, whatever saves came before, one more leaves the same
    // text as it would alone.
    const std::string text = "# by hand\nlabel = \"Home\"\nname = \"Src\"  # the page's title\n[ui]\n# colour\n";
    // This replaces World's settings. The expected texts below are worked out from the same
    // string, so the file has to start as exactly that.
    put(w.source / "kestrum.toml", text);
    Manager m(w.env());
    constexpr int writers = 8, rounds = 300;
    std::vector<std::string> bodies, answers;
    std::set<std::string> whole;
    for (int k = 0; k < writers; ++k) {
        // Names are unique, and style and enrichment follow odd and even k, so a name from an odd
        // save beside a style from an even one matches no expected text. Writer 3 sends Name3,
        // quarrow-lintmoss, no accent and false; writer 4 sends Name4, general, #0a4 and true. The
        // accent fits #rgb while k has one digit: an eleventh writer would send #0a10, which is
        // neither #rgb nor #rrggbb.
        std::string name = "Name" + std::to_string(k), style = k % 2 ? "quarrow-lintmoss" : "general";
        std::string accent = k % 3 ? "#0a" + std::to_string(k) : "";
        bool online = k % 2 == 0;
        // Names and paths here need no escapes; "#" does.
        bodies.push_back("source=" + w.source.string() + "&name=" + name + "&style=" + style +
                         "&accent=" + (accent.empty() ? "" : "%23" + accent.substr(1)) +
                         "&enrichment=" + (online ? "true" : "false"));
        answers.push_back("{\"name\":\"" + name + "\",\"style\":\"" + style + "\",\"accent\":\"" + accent +
                          "\",\"enrichment\":" + (online ? "true" : "false") +
                          ",\"styles\":[\"general\",\"quarrow-lintmoss\"]}");
        // The manager's own apply gives the full text this save would leave if it ran alone. After
        // a round the file has to equal one of these texts; which one depends on the save that
        // came last.
        whole.insert(*kestrum_manager::settings::apply(text, {name, style, accent, online}));
    }
    std::vector<std::string> bad;
    std::mutex bad_lock;
    // The barrier runs this once a round, on one thread, after all eight writers have arrived and
    // before they are let go. No request is waiting for its answer then, so the file can be read
    // between saves and bad can be changed without the lock. std::barrier requires a completion
    // function that does not throw; an exception from a file call in here would end the program.
    std::barrier round(writers, [&]() noexcept {
        auto now = slurp(w.source / "kestrum.toml");
        if (!whole.contains(now)) bad.push_back("file: " + now);
        // Anything beside the settings file and World's media folder, such as a temporary copy,
        // counts as left over from a save.
        for (auto& e : stdfs::directory_iterator(w.source))
            if (e.path().filename() != "kestrum.toml" && e.path().filename() != "media")
                bad.push_back("left: " + e.path().string());
    });
    std::vector<std::thread> threads;
    // k is captured by value because the loop changes it while the threads run. The rest is
    // captured by reference, which holds because the threads are joined before those locals go
    // away.
    for (int k = 0; k < writers; ++k)
        threads.emplace_back([&, k] {
            std::string req = "POST /api/settings HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Kq-Token: " + m.token +
                              "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                              std::to_string(bodies[k].size()) + "\r\n\r\n" + bodies[k];
            for (int r = 0; r < rounds; ++r) {
                auto a = parse(raw(m.port, req));
                // The answer has to show this writer's own values, even if another save has
                // replaced them in the file by then.
                if (a.status != 200 || a.body != answers[k]) {
                    // The lock ends with this block, before the wait. Held into the wait, it would
                    // stop another writer with a fault to note, which would then never arrive. A
                    // fault does not leave the loop either, or the other writers would wait for
                    // this thread forever.
                    std::lock_guard l(bad_lock);
                    bad.push_back("answer " + std::to_string(a.status) + ": " + a.body);
                }
                round.arrive_and_wait();
            }
        });
    for (auto& t : threads) t.join();
    // gtest evaluates the streamed message on failure alone, so front() is not called on an empty
    // vector.
    EXPECT_TRUE(bad.empty()) << bad.size() << " faults, first: " << bad.front();
}

TEST(ToolsApi, ReceiptsOfFinishedWritesAreSavedNewAndListedNewestFirst) {
    World w;
    // A folder where a file must go makes one copy fail on the stick.
    stdfs::create_directories(w.a / "media/docs/readme.txt");
    Manager m(w.env());
    // The two routes differ by one letter and take opposite methods: receipt writes one, receipts
    // lists them. With no finished job there is nothing to write about, hence the 409.
    EXPECT_EQ(m.call("/api/receipt").body, err("wrong method"));
    EXPECT_EQ(m.post("/api/receipts", {}).body, err("wrong method"));
    EXPECT_EQ(m.post("/api/receipt", {}).status, 409);
    // The progress names the job's own source, which the page verifies against.
    EXPECT_NE(write(m, w, w.a, "AA").find(",\"source\":\"" + w.source.string() + "\","), std::string::npos);
    // The verify after the write speaks for this source and stick only.
    auto deep = m.post("/api/plan", {"source=" + w.source.string(), "stick=" + w.a.string(), "deep=1"});
    ASSERT_EQ(deep.status, 200);

    auto first = m.post("/api/receipt", {});
    ASSERT_EQ(first.status, 200) << first.body;
    auto name = member(first.body, "wrote");
    // Plans and jobs draw their numbers from one counter: the plan inside write took 1, so the job
    // is j2.
    EXPECT_TRUE(std::regex_match(name, std::regex("receipt-[0-9]{4}-[0-9]{2}-[0-9]{2}-[0-9]{2}-[0-9]{2}-j2\\.txt")))
        << name;
    auto text = slurp(w.receipts / name);
    EXPECT_TRUE(text.starts_with("kestrum receipt\nwhen: ")) << text;
    EXPECT_NE(text.find("source folder: src\njob: j2 (finished)\nsticks: 1\n"), std::string::npos) << text;
    // The song lands with its 5000 bytes, while the readme cannot take the place of the folder
    // with its name. That makes one file written, one failed and, from the deep plan, one that
    // differs or is missing.
    EXPECT_NE(text.find("\n[AA]\nfiles: 1\nwritten: 1 file(s), 5000 bytes\nfailed: 1\n"
                        "verify: 1 file(s) differ or are missing\nhash: "),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("  failed: media/docs/readme.txt: "), std::string::npos) << text;

    auto second = m.post("/api/receipt", {});
    ASSERT_EQ(second.status, 200);
    auto name2 = member(second.body, "wrote");
    // Dropping the last four characters removes .txt, so the second receipt of a job gets -2
    // before the ending and the first one is not overwritten.
    EXPECT_EQ(name2, name.substr(0, name.size() - 4) + "-2.txt");
    auto list = m.call("/api/receipts").body;
    auto at1 = list.find(name2), at2 = list.find("\"" + name + "\"");
    // Both names have to be found before they are compared: npos is the largest value, so a
    // missing older name would pass the check below as listed later.
    ASSERT_NE(at1, std::string::npos) << list;
    ASSERT_NE(at2, std::string::npos) << list;
    EXPECT_LT(at1, at2);

    // Under a fixed clock the name is exactly the minute's and the job's.
    const stdfs::path faketime = "/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1";
    if (stdfs::exists(faketime)) {
        auto env = w.env();
        // The @ makes libfaketime start the clock at 09:05:30 and let it run on, so the write and
        // both receipts have thirty seconds before the minute in the names changes. The ASAN
        // option lets a sanitizer build start although another library is loaded ahead of its
        // runtime.
        env.insert(env.end(), {{"LD_PRELOAD", faketime.string()},
                               {"FAKETIME", "@2026-03-14 09:05:30"},
                               {"ASAN_OPTIONS", "verify_asan_link_order=0"}});
        // A new manager counts from the start again, so its first write is j2 once more.
        Manager fixed(env);
        write(fixed, w, w.a, "AA");
        auto r = fixed.post("/api/receipt", {});
        EXPECT_EQ(member(r.body, "wrote"), "receipt-2026-03-14-09-05-j2.txt") << r.body;
        EXPECT_NE(slurp(w.receipts / "receipt-2026-03-14-09-05-j2.txt").find("when: 2026-03-14 09:05 UTC\n"),
                  std::string::npos);
        EXPECT_EQ(member(fixed.post("/api/receipt", {}).body, "wrote"), "receipt-2026-03-14-09-05-j2-2.txt");
    } else {
        // Without the library the test fails, so the exact names cannot go unchecked unnoticed.
        ADD_FAILURE() << "faketime is not installed (tools/deps.sh installs it)";
    }

    // Receipts are never kept on a stick.
    Manager on_stick({{"KQ_STICKS_UNDER", w.sticks.string()}, {"KQ_RECEIPTS", (w.a / "r").string()}});
    // The write itself goes through with the receipts folder inside the stick. The refusal comes
    // when a receipt is asked for, and before the folder r is made.
    write(on_stick, w, w.a, "AA");
    EXPECT_EQ(on_stick.post("/api/receipt", {}).body, err("receipts are kept on this computer, never on a stick"));
    EXPECT_FALSE(stdfs::exists(w.a / "r"));
}

TEST(ToolsApi, ACoverJobRecordsWhatTheCommandLineDoes) {
    World w;
    fake_services::Services svc(w.top / "svc");
    ASSERT_FALSE(svc.port().empty());
    auto make = [&](const stdfs::path& stick) {
        put(stick / "kestrum.toml", "label = \"Kq\"\nenrichment = true\n");
        // One album for each outcome: in the checks below Hit gets its cover, Miss is missed and
        // Boom fails.
        for (auto album : {"Hit", "Miss", "Boom"}) put(stick / "media/music/Band" / album / "01.mp3", "x");
    };
    // The manager's stick lies under KQ_STICKS_UNDER; the other lies outside it and is given to
    // the command line by its path. Both get the same content, so the two records can be compared.
    auto api_stick = w.sticks / "covers", cli_stick = w.top / "cli-stick";
    make(api_stick);
    make(cli_stick);
    auto env = svc.env();
    env.emplace_back("KQ_STICKS_UNDER", w.sticks.string());
    Manager m(env);
    EXPECT_EQ(m.call("/api/covers?stick=" + api_stick.string()).body,
              "{\"label\":\"Kq\",\"enrichment\":true,\"missing\":3,\"unrecordable\":0}");
    // Without the typed label the job is refused although three albums lack art. The next line has
    // the right label but a stick with no albums.
    EXPECT_EQ(m.post("/api/covers", {"stick=" + api_stick.string()}).status, 400);
    EXPECT_EQ(m.post("/api/covers", {"stick=" + w.a.string(), "label=AA"}).body, err("no album folder is missing art"));
    auto go = m.post("/api/covers", {"stick=" + api_stick.string(), "label=Kq"});
    ASSERT_EQ(go.status, 202) << go.body;
    // Cancel is refused here although a cover job has just been accepted; the cancelled write
    // further down gets 202.
    EXPECT_EQ(m.post("/api/cancel", {}).status, 409);
    auto done = until_done(m);
    EXPECT_NE(done.find("\"total\":3,\"copied\":1,"), std::string::npos) << done;
    EXPECT_NE(done.find("\"missed\":1"), std::string::npos) << done;
    EXPECT_NE(done.find("\"failed\":[{\"rel\":\"media/music/Band/Boom\""), std::string::npos) << done;

    kestrum_sys::proc::Options o;
    o.env = svc.env();
    o.timeout = 60s;
    auto cli =
        kestrum_sys::proc::run(manager_exe(), {"enrich", cli_stick.string(), "--target-label", "Kq", "--yes"}, o);
    ASSERT_TRUE(cli);
    EXPECT_EQ(cli->exit_code, 0);
    // The records have to match byte for byte, so a stick's own path may not appear in them.
    EXPECT_EQ(slurp(api_stick / "cache/enrich.tsv"), slurp(cli_stick / "cache/enrich.tsv"));
    EXPECT_EQ(slurp(api_stick / "cache/covers/music/Band/Hit/front.jpg"), svc.cover());
}

TEST(ToolsApi, AnImportLandsWhatTheCommandLineImports) {
    World w;
    auto old = w.top / "old";
    put(old / "Band/Album/01 Song.mp3", "song bytes");
    put(old / "Band/Album/cover.jpg", "\xFF\xD8 jpeg");
    // These are the song's bytes under another name, so the plan lists the file under skip instead
    // of importing the song twice.
    put(old / "Band/Album/copy of 01.mp3", "song bytes");
    put(old / "list.m3u", "Band/Album/01 Song.mp3\n");
    auto cli_source = w.top / "cli-src";
    // The same settings text as in World's source, so kestrum.toml makes no difference when the
    // trees are compared.
    put(cli_source / "kestrum.toml", "# mine\nname = \"Src\"\n");
    Manager m(w.env());
    EXPECT_EQ(m.post("/api/import", {"from=" + old.string(), "source="}).body,
              err("source: no path given; give it from the top (absolute)"));
    auto planned = m.post("/api/import", {"from=" + old.string(), "source=" + w.source.string()});
    ASSERT_EQ(planned.status, 200) << planned.body;
    auto id = member(planned.body, "plan");
    EXPECT_EQ(id, "q1");
    EXPECT_NE(planned.body.find("\"skip\":[{\"from\":\"Band/Album/copy of 01.mp3\",\"why\":"), std::string::npos)
        << planned.body;
    auto go = m.post("/api/import/go", {"plan=" + id});
    ASSERT_EQ(go.status, 202) << go.body;
    auto done = until_done(m);
    EXPECT_NE(done.find("\"failed\":[]"), std::string::npos) << done;
    // A started plan is used up. The backslashes belong to the answer, because the id is quoted
    // inside a JSON string.
    EXPECT_EQ(m.post("/api/import/go", {"plan=" + id}).body, err("no import plan \\\"q1\\\"; plan again"));

    auto cli = kestrum_sys::proc::run(manager_exe(), {"import", old.string(), cli_source.string(), "--yes"});
    ASSERT_TRUE(cli);
    EXPECT_EQ(cli->exit_code, 0) << cli->out;
    auto api_tree = tree(w.source), cli_tree = tree(cli_source);
    // World put these two files into its source before the import, and cli_source never had them.
    api_tree.erase("media/docs/readme.txt");
    api_tree.erase("media/music/Band/Album/01.mp3");
    EXPECT_EQ(api_tree, cli_tree);

    // A file added after the plan makes the start refuse, and the plan is gone.
    auto again = m.post("/api/import", {"from=" + old.string(), "source=" + w.source.string()});
    put(old / "Band/Album/02 New.mp3", "new song");
    auto id2 = member(again.body, "plan");
    EXPECT_EQ(m.post("/api/import/go", {"plan=" + id2}).body, err("the folders changed since the plan; plan again"));
    // The refusal itself drops the plan, so a second try gets 404 and not the text about changed
    // folders again.
    EXPECT_EQ(m.post("/api/import/go", {"plan=" + id2}).status, 404);
}

TEST(ToolsApi, PlanAndCoverAnswersSayWhatTheyLeaveOut) {
    World w;
    auto old = w.top / "old";
    put(old / "Band/Album/01 Song.mp3", "song bytes");
    put(old / ".DS_Store", "finder");
    // Names are the user's and may be hostile: the answer carries them whole, as JSON text.
    put(old / "Band/.<img src=x onerror=alert(1)>\nnext", "hidden");
    // Opening a pipe for reading normally waits for a writer, so a plan that read this one would
    // hang; it has to be told apart by its type.
    ASSERT_EQ(mkfifo((old / "Band/pipe \"x\".mp3").c_str(), 0644), 0);
    stdfs::create_symlink("Band/Album/01 Song.mp3", old / "link.mp3");
    Manager m(w.env());
    auto planned = m.post("/api/import", {"from=" + old.string(), "source=" + w.source.string()});
    ASSERT_EQ(planned.status, 200) << planned.body;
    EXPECT_TRUE(
        planned.body.ends_with("\"left\":[{\"from\":\".DS_Store\",\"why\":\"hidden name\"},"
                               "{\"from\":\"Band/.\\u003cimg src=x onerror=alert(1)>\\nnext\",\"why\":\"hidden name\"},"
                               "{\"from\":\"Band/pipe \\\"x\\\".mp3\",\"why\":\"pipe, socket or device\"},"
                               "{\"from\":\"link.mp3\",\"why\":\"link\"}]}"))
        << planned.body;
    // Left-out names are shown, never imported: the job copies the one song.
    ASSERT_EQ(m.post("/api/import/go", {"plan=" + member(planned.body, "plan")}).status, 202);
    auto done = until_done(m);
    EXPECT_NE(done.find("\"total\":1,\"copied\":1,"), std::string::npos) << done;
    EXPECT_NE(done.find("\"failed\":[]"), std::string::npos) << done;

    // Album folders whose names the lookup record cannot hold are counted, not looked up.
    auto stick = w.sticks / "covers";
    put(stick / "kestrum.toml", "label = \"Kq\"\nenrichment = true\n");
    // The lookup record is tab-separated, so a tab or a line break in a folder's name would split
    // its entry. Plain alone counts as missing; the other three count as unrecordable and not in
    // both.
    for (auto album : {"Plain", "Tab\tAlbum", "Line\nBreak", "Return\rAlbum"})
        put(stick / "media/music/Band" / album / "01.mp3", "x");
    EXPECT_EQ(m.call("/api/covers?stick=" + stick.string()).body,
              "{\"label\":\"Kq\",\"enrichment\":true,\"missing\":1,\"unrecordable\":3}");
}

TEST(ToolsApi, ACancelledWriteCountsOnlyWhatItWrote) {
    World w;
    // Six more files beside World's song and readme make eight.
    for (int i = 0; i < 6; ++i) put(w.source / ("media/docs/" + std::to_string(i) + ".txt"), "doc");
    auto env = w.env();
    env.emplace_back("KQ_SLOW_COPY", "400");
    Manager m(env);
    auto p = m.post("/api/plan", {"source=" + w.source.string(), "stick=" + w.a.string()});
    ASSERT_EQ(m.post("/api/apply", {"plan=" + member(p.body, "plan"), "label=AA"}).status, 202);
    // Up to 200 polls, 20 ms apart, wait for the first finished file, so that the receipt has
    // something to count. The 202 below then shows that the job was still running.
    for (int i = 0; i < 200 && m.call("/api/progress").body.find("\"copied\":1") == std::string::npos; ++i)
        std::this_thread::sleep_for(20ms);
    ASSERT_EQ(m.post("/api/cancel", {}).status, 202);
    auto done = until_done(m);
    // The match points into done, so that string has to live for as long as copied is used.
    std::smatch copied;
    ASSERT_TRUE(std::regex_search(done, copied, std::regex("\"copied\":([0-9]+)")));
    auto r = m.post("/api/receipt", {});
    ASSERT_EQ(r.status, 200) << r.body;
    auto text = slurp(w.receipts / member(r.body, "wrote"));
    EXPECT_NE(text.find("job: j2 (cancelled)"), std::string::npos) << text;
    // Of the eight files, only those written before the cancel are on the stick.
    EXPECT_NE(text.find("files: " + copied[1].str() + "\nwritten: " + copied[1].str() + " file(s)"), std::string::npos)
        << text << done;
    // A count of eight would mean the cancel came too late to show anything.
    EXPECT_LT(std::stoul(copied[1].str()), 8u);
}

TEST(ToolsApi, TheHealthCheckAnswersItsFindingsAsData) {
    World w;
    Manager m(w.env());
    EXPECT_EQ(m.call("/api/doctor").body, err("which stick? (stick=...)"));
    EXPECT_EQ(m.post("/api/doctor", {"stick=" + w.a.string()}).body, err("wrong method"));
    // The stick parameter takes a source folder too, and here none of the findings turns ok to
    // false.
    auto clean = m.call("/api/doctor?stick=" + w.source.string());
    EXPECT_EQ(clean.status, 200);
    EXPECT_TRUE(clean.body.starts_with("{\"ok\":true,\"findings\":[")) << clean.body;
    // The command line's report of the same folder names the same findings.
    auto cli = kestrum_sys::proc::run(manager_exe(), {"doctor", w.top.string()});
    ASSERT_TRUE(cli);
    auto bad = m.call("/api/doctor?stick=" + w.top.string());
    // Two booleans are compared: ok has to be false exactly when the command line exits with 1.
    // The next check makes sure there was an error to agree on.
    EXPECT_EQ(bad.body.starts_with("{\"ok\":false"), cli->exit_code == 1) << bad.body << cli->out;
    EXPECT_NE(bad.body.find("\"level\":\"error\""), std::string::npos) << bad.body;
}
