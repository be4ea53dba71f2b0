// The library record and its JSON for a scan of 50,000 tracks, beside node's JSON.parse of the
// same text (run once before the benchmarks, when node is on the PATH).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "kestrum_lib/model.hpp"

namespace {

using kestrum_scan::entry::Entry;
using kestrum_scan::entry::Kind;

constexpr int artists = 1000, albums = 5, tracks = 10;  // 50,000 tracks

// Entries in walk order (sorted paths, as the walk gives them), shaped like a real music folder: mixed case, some
// accents, numbers, gains and lengths, a cover per album, the odd track without a number.
const kestrum_scan::Scan& big_scan() {
    static const kestrum_scan::Scan scan = [] {
        kestrum_scan::Scan s;
        s.entries.reserve(artists * albums * tracks + 2000);
        for (int a = 0; a < artists; ++a) {
            std::string artist = (a % 7 == 0 ? "Él Grupo " : "The Band ") + std::to_string(a);
            for (int b = 0; b < albums; ++b) {
                std::string album = "Album Nº " + std::to_string(b) + (b % 2 ? " (Live)" : "");
                std::string folder = "media/music/" + artist + "/" + album + "/";
                for (int t = 1; t <= tracks; ++t) {
                    Entry e;
                    e.title = "Song Title Number " + std::to_string(t) + (t % 3 ? "" : " <Remix>");
                    e.path = folder + (t < 10 ? "0" : "") + std::to_string(t) + " - " + e.title + ".mp3";
                    e.artist = artist;
                    e.album = album;
                    e.cover = folder + "cover.jpg";
                    if (t % 9) e.track = static_cast<std::uint32_t>(t);
                    e.secs = static_cast<std::uint32_t>(180 + t);
                    e.track_gain = -600 + t;
                    e.album_gain = -580;
                    e.cover_in_tags = t == 1;
                    e.section = Kind::Music;
                    e.kind = Kind::Music;
                    s.entries.push_back(std::move(e));
                }
            }
        }
        for (int i = 0; i < 1000; ++i) {
            Entry e;
            e.title = "Photo " + std::to_string(i);
            e.path = "media/images/Trip/" + e.title + ".jpg";
            e.section = Kind::Images;
            e.kind = Kind::Images;
            s.entries.push_back(e);
        }
        s.playlists.push_back({"Mix", "media/music/Mix.m3u", {}});
        for (int i = 0; i < 500; ++i)
            s.playlists[0].entries.push_back(s.entries[static_cast<std::size_t>(i * 97)].path);
        return s;
    }();
    return scan;
}

void BM_FromScan(benchmark::State& st) {
    const auto& scan = big_scan();
    for (auto _ : st) benchmark::DoNotOptimize(kestrum_lib::model::Library::from_scan(scan));
    st.counters["tracks"] = artists * albums * tracks;
}

void BM_ToJson(benchmark::State& st) {
    auto lib = kestrum_lib::model::Library::from_scan(big_scan());
    std::size_t bytes = 0;
    for (auto _ : st) {
        auto text = lib.to_json();
        bytes = text.size();
        benchmark::DoNotOptimize(text);
    }
    st.counters["bytes"] = static_cast<double>(bytes);
    st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * bytes));
}

void BM_FromScanAndJson(benchmark::State& st) {
    const auto& scan = big_scan();
    std::size_t bytes = 0;
    for (auto _ : st) {
        auto text = kestrum_lib::model::Library::from_scan(scan).to_json();
        bytes = text.size();
        benchmark::DoNotOptimize(text);
    }
    st.counters["bytes"] = static_cast<double>(bytes);
}

// Building only: the record's and the text's freeing falls outside the timing.
void BM_BuildAndJsonOnly(benchmark::State& st) {
    const auto& scan = big_scan();
    for (auto _ : st) {
        auto lib = kestrum_lib::model::Library::from_scan(scan);
        auto text = lib.to_json();
        benchmark::DoNotOptimize(text);
        st.PauseTiming();
        lib = {};
        text = {};
        st.ResumeTiming();
    }
}

// The launcher's and the static page's way: the scan is given up, so its texts are moved into
// the record. The scan's copy and the freeing fall outside the timing.
void BM_MovedScanAndJson(benchmark::State& st) {
    for (auto _ : st) {
        st.PauseTiming();
        auto scan = big_scan();
        st.ResumeTiming();
        auto lib = kestrum_lib::model::Library::from_scan(std::move(scan));
        auto text = lib.to_json();
        benchmark::DoNotOptimize(text);
        st.PauseTiming();
        lib = {};
        text = {};
        scan = {};
        st.ResumeTiming();
    }
}

// The fastest of the repetitions says most on a shared machine.
double fastest(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

BENCHMARK(BM_FromScan)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", fastest);
BENCHMARK(BM_ToJson)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", fastest);
BENCHMARK(BM_FromScanAndJson)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", fastest);
BENCHMARK(BM_BuildAndJsonOnly)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", fastest);
BENCHMARK(BM_MovedScanAndJson)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", fastest);

// node's JSON.parse of the same text: the fastest and the median of 15 parses, in milliseconds.
void node_peer() {
    auto text = kestrum_lib::model::Library::from_scan(big_scan()).to_json();
    auto file = std::filesystem::temp_directory_path() / "kestrum_bench_library.json";
    { std::ofstream(file, std::ios::binary) << text; }
    std::string cmd =
        "node -e \"const t=require('fs').readFileSync(process.argv[1],'utf8');const r=[];"
        "for(let i=0;i<15;i++){const a=process.hrtime.bigint();JSON.parse(t);"
        "r.push(Number(process.hrtime.bigint()-a)/1e6);}r.sort((x,y)=>x-y);"
        "console.log('min '+r[0].toFixed(2)+' ms, median '+r[7].toFixed(2)+' ms')\" '" +
        file.string() + "' 2>/dev/null";
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[128];
        while (auto n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
        pclose(p);
    }
    std::filesystem::remove(file);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    std::cout << "library JSON: " << text.size() << " bytes for " << artists * albums * tracks
              << " tracks; node JSON.parse: " << (out.empty() ? "(node not found)" : out) << "\n";
}

}  // namespace

int main(int argc, char** argv) {
    node_peer();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
}
