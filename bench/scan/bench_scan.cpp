// The walk and the scan over a generated library of 20,000 files, beside the standard
// library's recursive directory iterator as the peer of the walk; and the Unicode module's
// lower-casing and UTF-16 length on mixed text.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "kestrum_scan/scan.hpp"
#include "kestrum_scan/walk.hpp"
#include "kestrum_sys/env.hpp"
#include "kestrum_sys/unicode.hpp"

namespace {

namespace stdfs = std::filesystem;

// 100 artists x 10 albums x 20 files: 16 songs, a cover, a lyrics file, a text and a playlist.
const stdfs::path& library() {
    // Built once, on the first call, and kept for the whole program. The benchmarks call library()
    // before their timed loops, so making the files is never part of a measurement.
    static const stdfs::path root = [] {
        // The random suffix keeps two runs at the same time out of each other's folders.
        const auto r = kestrum_sys::env::temp_dir() / ("kestrum-bench-scan-" + std::to_string(std::random_device{}()));
        for (int a = 0; a < 100; ++a) {
            for (int b = 0; b < 10; ++b) {
                const auto dir =
                    r / "media" / "music" / ("Artist " + std::to_string(a)) / ("Album " + std::to_string(b));
                stdfs::create_directories(dir);
                // 16 songs and the four files below make 20 per album, so 100 x 10 x 20 = 20,000.
                // The item counts in the benchmarks repeat that number by hand and must change
                // with these loops.
                for (int t = 1; t <= 16; ++t) std::ofstream(dir / (std::to_string(t) + " - Song.mp3")) << "x";
                std::ofstream(dir / "cover.jpg") << "x";
                std::ofstream(dir / "1 - Song.lrc") << "[00:01.00]x";
                std::ofstream(dir / "notes.txt") << "x";
                std::ofstream(dir / "album.m3u") << "1 - Song.mp3\n";
            }
        }
        return r;
    }();
    return root;
}

void BM_walk_files(benchmark::State& state) {
    const auto& root = library();
    for (auto _ : state) benchmark::DoNotOptimize(kestrum_scan::walk::files(root / "media"));
    state.SetItemsProcessed(state.iterations() * 20000);
}
BENCHMARK(BM_walk_files)->Unit(benchmark::kMillisecond);

void BM_peer_recursive_directory_iterator(benchmark::State& state) {
    const auto& root = library();
    for (auto _ : state) {
        std::vector<stdfs::path> out;
        for (const auto& e : stdfs::recursive_directory_iterator(root / "media"))
            if (e.is_regular_file()) out.push_back(e.path());
        // The standard iterator promises no order, so the sort is part of the work that yields a
        // sorted list.
        std::sort(out.begin(), out.end());
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations() * 20000);
}
BENCHMARK(BM_peer_recursive_directory_iterator)->Unit(benchmark::kMillisecond);

void BM_scan(benchmark::State& state) {
    const auto& root = library();
    for (auto _ : state) benchmark::DoNotOptimize(kestrum_scan::scan(root));
    state.SetItemsProcessed(state.iterations() * 20000);
}
BENCHMARK(BM_scan)->Unit(benchmark::kMillisecond);

// Built before main starts, so outside any timing. One round is 45 bytes: 20 of ASCII, then
// accented, Greek and Cyrillic words in two-byte letters and a four-byte emoji, each followed by a
// space. In UTF-16 the same round is 35 units, as the emoji takes two.
const std::string mixed = [] {
    std::string s;
    for (int i = 0; i < 1000; ++i)
        s +=
            "The Quick Brown Fox \xC3\x89T\xC3\x89 \xCE\xA3\xCE\x91\xCE\xA3 \xD0\x9C\xD0\x98\xD0\xA0 \xF0\x9F\x98\x80 ";
    return s;
}();

void BM_unicode_lower(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(kestrum_sys::unicode::lower(mixed));
    // Counts the bytes of input, whatever the length of the lowered text.
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(mixed.size()));
}
BENCHMARK(BM_unicode_lower);

void BM_unicode_utf16_length(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(kestrum_sys::unicode::utf16_length(mixed));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(mixed.size()));
}
BENCHMARK(BM_unicode_utf16_length);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    std::error_code ec;
    // Runs after all benchmarks because they share the one tree. With the error code a failed
    // removal neither throws nor changes the exit status.
    stdfs::remove_all(library(), ec);
    return 0;
}
