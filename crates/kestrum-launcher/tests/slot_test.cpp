/*
 * Tests how the scan's result is handed to waiting readers, and how page files are looked up. A
 * slot starts out scanning; one put, of a JSON text or an error text, ends that state, and later
 * waits return the same result. Page files are found by exact path only.
 */
#include "kestrum_launcher/assets.hpp"
#include "kestrum_launcher/ctl.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace ctl = kestrum_launcher::ctl;
using namespace std::chrono_literals;

TEST(Slot, WaitersWakeWhenTheScanEnds) {
    ctl::Slot slot;
    EXPECT_TRUE(slot.scanning());
    EXPECT_TRUE(std::holds_alternative<std::monostate>(slot.wait(50ms)));
    std::thread writer([&] {
        std::this_thread::sleep_for(200ms);
        slot.put(std::make_shared<const std::string>("{}"));
    });
    auto t0 = std::chrono::steady_clock::now();
    auto found = slot.wait(20s);
    auto took = std::chrono::steady_clock::now() - t0;
    // Joined before the first ASSERT, since an early return with a joinable thread would terminate
    // the process.
    writer.join();
    ASSERT_TRUE(std::holds_alternative<ctl::Json>(found));
    EXPECT_EQ(*std::get<ctl::Json>(found), "{}");
    // Well under the 20 s limit, so the put woke the waiter.
    EXPECT_LT(took, 5s);
    EXPECT_FALSE(slot.scanning());
    // Every later reader shares the same text.
    EXPECT_EQ(std::get<ctl::Json>(slot.wait(0ms)).get(), std::get<ctl::Json>(found).get());
}

TEST(Slot, AFailedScanStaysFailed) {
    ctl::Slot slot;
    slot.put(std::string("could not read the stick: boom"));
    EXPECT_FALSE(slot.scanning());
    // The second read shows that waiting does not use up the error.
    for (int i = 0; i < 2; ++i) EXPECT_EQ(std::get<std::string>(slot.wait(0ms)), "could not read the stick: boom");
}

TEST(Assets, PageFilesByExactPath) {
    namespace assets = kestrum_launcher::assets;
    auto index = assets::asset("/");
    ASSERT_TRUE(index);
    EXPECT_EQ(index->first, "index.html");
    EXPECT_EQ(assets::asset("/index.html")->second, index->second);
    auto lib = assets::asset("/library.js");
    ASSERT_TRUE(lib);
    EXPECT_EQ(lib->first, "library.js");
    EXPECT_TRUE(lib->second.empty());
    for (const char* p : {"", "index.html", "/Index.html", "/index.html/", "//index.html", "/api/state", "/media/x"})
        EXPECT_FALSE(assets::asset(p)) << p;
}
