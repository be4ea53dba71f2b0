// Scans a generated library of tagged MP3, FLAC, Ogg and M4A files without and with the scan
// cache, and reads the same files' tags with TagLib for comparison.
//
//   bench_tags [files [templates]]
//
// files defaults to 10000; templates is a folder holding t.mp3, t.flac, t.ogg and t.m4a
// (bench/tags/make-templates.sh makes files of common size; run.sh does it all), else the
// small test fixtures are used. The library is made in the temporary folder and removed.
// "Cold" runs first drop the library's pages from the page cache, as on a fresh stick.
#include <fcntl.h>
#include <taglib/fileref.h>
#include <taglib/tag.h>
#include <taglib/tpropertymap.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "kestrum_scan/index.hpp"
#include "kestrum_scan/scan.hpp"
#include "kestrum_scan/tags.hpp"

namespace fs = std::filesystem;

namespace {

// Without a templates folder the real tagged files of the tests serve: ID3v2.3 with a cover
// and ID3v1, FLAC with comments and two pictures, Ogg Vorbis with picture comments, M4A with
// a cover.
std::vector<fs::path> templates;

std::vector<fs::path> generate(const fs::path& root, int count) {
    std::vector<fs::path> files;
    for (int i = 0; i < count; ++i) {
        const auto& t = templates[static_cast<std::size_t>(i % 4)];
        auto dir =
            root / "media" / "music" / ("Artist " + std::to_string(i / 250)) / ("Album " + std::to_string(i / 25));
        fs::create_directories(dir);
        auto file = dir / ("Track " + std::to_string(i) + t.extension().string());
        fs::copy_file(t, file);
        files.push_back(file);
    }
    return files;
}

// Best of a few runs, in seconds.
double best(int runs, const std::function<void()>& f) {
    double out = 1e300;
    for (int i = 0; i < runs; ++i) {
        auto t0 = std::chrono::steady_clock::now();
        f();
        out = std::min(out, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    return out;
}

// Drops the files' cached pages so that the next reads go to the device.
void evict(const fs::path& root) {
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        if (!e.is_regular_file()) continue;
        int fd = ::open(e.path().c_str(), O_RDONLY);
        if (fd < 0) continue;
        ::fdatasync(fd);
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        ::close(fd);
    }
}

}  // namespace

int main(int argc, char** argv) {
    int count = argc > 1 ? std::atoi(argv[1]) : 10000;
    if (count < 4) count = 4;
    if (argc > 2) {
        for (const char* t : {"t.mp3", "t.flac", "t.ogg", "t.m4a"}) templates.push_back(fs::path(argv[2]) / t);
    } else {
        for (const char* t : {"eyed3.mp3", "tagged.flac", "vorbis.ogg", "atomic.m4a"})
            templates.push_back(fs::path(KQ_TEMPLATES) / t);
    }
    auto root = fs::temp_directory_path() / ("kq-bench-tags-" + std::to_string(::getpid()));
    fs::remove_all(root);
    auto files = generate(root, count);
    std::printf("library: %d files (MP3, FLAC, Ogg Vorbis, M4A in turn) under %s\n", count, root.c_str());

    std::size_t found = 0;
    std::uint64_t reads = 0;
    double ours = best(3, [&] {
        found = 0;
        auto before = kestrum_scan::tags::reads_done();
        for (const auto& f : files)
            if (auto t = kestrum_scan::tags::read(f); t && t->title) ++found;
        reads = kestrum_scan::tags::reads_done() - before;
    });
    std::printf("tags::read loop      %8.3f s  %7.1f us/file  titles %zu  reads/file %.2f\n", ours, ours / count * 1e6,
                found, double(reads) / count);
    for (int k = 0; k < 4; ++k) {
        auto before = kestrum_scan::tags::reads_done();
        (void)kestrum_scan::tags::read(files[k]);
        std::printf("  reads for one %-12s %llu\n", templates[static_cast<std::size_t>(k)].filename().c_str(),
                    static_cast<unsigned long long>(kestrum_scan::tags::reads_done() - before));
    }

    std::size_t tl_found = 0;
    auto taglib_loop = [&] {
        tl_found = 0;
        for (const auto& f : files) {
            TagLib::FileRef ref(f.c_str(), false);
            if (ref.isNull() || !ref.tag()) continue;
            auto props = ref.file()->properties();  // album artist, disc, gains
            if (!ref.tag()->title().isEmpty() && !props.isEmpty()) ++tl_found;
            (void)ref.tag()->artist();
            (void)ref.tag()->album();
            (void)ref.tag()->track();
        }
    };
    double taglib = best(3, taglib_loop);
    std::printf("TagLib loop          %8.3f s  %7.1f us/file  titles %zu\n", taglib, taglib / count * 1e6, tl_found);

    kestrum_scan::Scan uncached_scan;
    auto uncached_run = [&] {
        kestrum_scan::index::Rows rows;
        uncached_scan = kestrum_scan::scan_with(root, kestrum_scan::index::Index{}, rows);
    };
    double uncached = best(3, uncached_run);
    std::printf("scan without cache   %8.3f s  %7.1f us/file  (%s)\n", uncached, uncached / count * 1e6,
                uncached_scan.cache.line().c_str());

    auto written = kestrum_scan::index::write(root);
    if (!written) {
        std::fprintf(stderr, "cache write failed: %s\n", written.error().c_str());
        return 1;
    }
    kestrum_scan::Scan cached_scan;
    std::uint64_t cached_reads = 0;
    auto cached_run = [&] {
        auto before = kestrum_scan::tags::reads_done();
        cached_scan = kestrum_scan::scan(root);
        cached_reads = kestrum_scan::tags::reads_done() - before;
    };
    double cached = best(3, cached_run);
    std::printf("scan with cache      %8.3f s  %7.1f us/file  (%s; tag reads %llu)\n", cached, cached / count * 1e6,
                cached_scan.cache.line().c_str(), static_cast<unsigned long long>(cached_reads));

    std::printf(
        "ratios: TagLib loop / uncached scan %.2f (goal > 1), uncached / cached scan %.1f (goal >= 20), "
        "TagLib loop / tags::read loop %.2f\n",
        taglib / uncached, uncached / cached, taglib / ours);

    auto cold = [&](const std::function<void()>& f) {
        evict(root);
        return best(1, f);
    };
    double cold_ours = cold([&] {
        for (const auto& f : files) (void)kestrum_scan::tags::read(f);
    });
    double cold_taglib = cold(taglib_loop);
    double cold_uncached = cold(uncached_run);
    double cold_cached = cold(cached_run);
    std::printf("cold: tags::read loop %.3f s, ", cold_ours);
    std::printf("TagLib loop %.3f s, scan without cache %.3f s, scan with cache %.3f s\n", cold_taglib, cold_uncached,
                cold_cached);
    std::printf("cold ratios: TagLib loop / uncached scan %.2f, uncached / cached scan %.1f\n",
                cold_taglib / cold_uncached, cold_uncached / cold_cached);

    bool same = cached_scan.entries == uncached_scan.entries;
    std::printf("cached scan gives the same entries: %s\n", same ? "yes" : "NO");
    fs::remove_all(root);
    return same ? 0 : 1;
}
