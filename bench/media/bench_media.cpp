// Play lengths and chapter lists of the media fixtures, one file per run (opened each time, as
// the scan does), beside TagLib reading the same file's audio properties as the peer.
#include <benchmark/benchmark.h>

#include <fileref.h>
#include <tpropertymap.h>

#include <string>
#include <vector>

#include "kestrum_scan/chapters.hpp"
#include "kestrum_scan/duration.hpp"

namespace {

// The benchmarks pick a file by its place in this list, so index 3 is cuesheet.flac. The list
// holds ten names and each registration below runs DenseRange(0, 9), both ends included; a shorter
// list would be indexed past its end, and an added name is not run until those ranges grow.
const std::vector<std::string> files{"vbr.mp3",       "cbr.mp3",   "chapters.mp3", "cuesheet.flac", "comments.ogg",
                                     "comments.opus", "plain.wav", "chapters.mp4", "chapters.mkv",  "chapters.webm"};

std::string path(std::size_t i) { return std::string(KESTRUM_MEDIA) + "/" + files[i]; }

void Length(benchmark::State& state) {
    const auto p = path(static_cast<std::size_t>(state.range(0)));
    state.SetLabel(files[static_cast<std::size_t>(state.range(0))]);
    // The path is built before the loop, so only the reading is timed; DoNotOptimize keeps the
    // compiler from dropping a result nobody uses.
    for (auto _ : state) benchmark::DoNotOptimize(kestrum_scan::duration::seconds(p));
}

void TagLibLength(benchmark::State& state) {
    const auto p = path(static_cast<std::size_t>(state.range(0)));
    state.SetLabel(files[static_cast<std::size_t>(state.range(0))]);
    for (auto _ : state) {
        // Constructed inside the loop, so opening the file counts in each pass.
        TagLib::FileRef f(p.c_str(), true, TagLib::AudioProperties::Fast);
        int ms = f.isNull() || !f.audioProperties() ? -1 : f.audioProperties()->lengthInMilliseconds();
        benchmark::DoNotOptimize(ms);
    }
}

void Chapters(benchmark::State& state) {
    const auto p = path(static_cast<std::size_t>(state.range(0)));
    state.SetLabel(files[static_cast<std::size_t>(state.range(0))]);
    for (auto _ : state) benchmark::DoNotOptimize(kestrum_scan::chapters::read(p));
}

}  // namespace

BENCHMARK(Length)->DenseRange(0, 9);
BENCHMARK(TagLibLength)->DenseRange(0, 9);
BENCHMARK(Chapters)->DenseRange(0, 9);
BENCHMARK_MAIN();
