/*
 * Writes the plain-text receipt of a copy job: a header for the job, then one block per stick with
 * counts, the verify result and a hash. The hash covers a sorted list of paths and sizes, not file
 * contents. That list comes from walking the source, or a stick's row already carries the finished
 * count and hash. Error texts pass through shortened before they are printed.
 */
#include <algorithm>

#include "kestrum_manager/kestrum_manager.hpp"
#include "kestrum_manager/front/receipt.hpp"
#include "kestrum_manager/prepare/apply.hpp"
#include "kestrum_scan/walk.hpp"
#include "kestrum_scan/config.hpp"
#include "kestrum_sys/env.hpp"
#include "kestrum_sys/fs.hpp"
#include "kestrum_sys/text.hpp"

namespace kestrum_manager::receipt {

namespace sysfs = kestrum_sys::fs;
namespace stdfs = std::filesystem;

Listing listing(const stdfs::path& source) {
    Listing out;
    for (const auto& comps : kestrum_scan::walk::files(source)) {
        std::string p = kestrum_scan::walk::joined(comps);
        // The stick's own settings file is never written, nor is a stopped copy's leftover.
        if (p == "kestrum.toml" || p.ends_with(apply::temp_suffix)) continue;
        auto meta = sysfs::stat(source / sysfs::from_utf8(p));
        out.emplace_back(std::move(p), meta ? meta->size : 0);
    }
    // The hash depends on the order of lines, so the list is sorted to make it independent of the
    // order of the walk.
    std::sort(out.begin(), out.end());
    return out;
}

// Answers the count first and the hash second. A file "a.txt" of 5 bytes adds the line "a.txt",
// tab, "5", newline; names in left_out add neither a line nor to the count.
std::pair<std::uint64_t, std::uint64_t> list_hash(const Listing& files,
                                                  const std::set<std::string, std::less<>>& left_out) {
    std::uint64_t h = fnv_basis, n = 0;
    for (const auto& [p, size] : files) {
        if (left_out.contains(p)) continue;
        std::string line = p + "\t" + std::to_string(size) + "\n";
        h = fnv(h, line);
        ++n;
    }
    return {n, h};
}

std::pair<std::uint64_t, std::uint64_t> list_hash(const stdfs::path& source,
                                                  const std::set<std::string, std::less<>>& left_out) {
    return list_hash(listing(source), left_out);
}

namespace {

void replace_all(std::string& text, std::string_view what, std::string_view with) {
    if (what.empty()) return;
    // The search goes on after the inserted text, so a replacement that contains the searched
    // words cannot loop for ever.
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
}

// The error with the stick's, the source's and the home folder's paths made short.
std::string shortened(std::string error, const stdfs::path& stick, const stdfs::path& source) {
    replace_all(error, sysfs::to_utf8(stick), "<stick>");
    replace_all(error, sysfs::to_utf8(source), "<source>");
    // A home folder of one character, such as "/", is passed over; otherwise each slash in the
    // error would become "~". This runs after the stick and source, which often lie below the home
    // folder and would no longer match once it was shortened.
    for (const char* var : {"HOME", "USERPROFILE"})
        if (auto v = kestrum_sys::env::get(var); v && v->size() > 1) replace_all(error, *v, "~");
    return error;
}

}  // namespace

std::string text(const jobs::run::Job& job, const jobs::Verified& verified, const std::string& when) {
    // A path that ends in a separator has an empty filename, and the receipt then shows "?".
    std::string folder = job.source.filename().empty() ? std::string() : sysfs::to_utf8(job.source.filename());
    std::string t = "kestrum receipt\n";
    t += "when: " + when + " UTC\n";
    t += "source folder: " + (folder.empty() ? std::string("?") : folder) + "\n";
    t += "job: " + job.id + " (" + (job.cancelled ? "cancelled" : "finished") + ")\n";
    t += "sticks: " + std::to_string(job.sticks.size()) + "\n";
    t += "hash: FNV-1a 64 over the sorted file list (path + size)\n";
    for (const auto& row : job.sticks) {
        auto settings = kestrum_scan::config::Config::load(row.path);
        auto label = settings.get("label");
        std::set<std::string, std::less<>> failed;
        for (const auto& f : row.failed) failed.insert(f.first);
        // A stored result wins. Without one the source is walked now, so the hash describes the
        // source as it is at this moment, less the files that failed for this stick.
        auto [count, hash] = row.listed ? *row.listed : list_hash(job.source, failed);
        auto line = verified.find(jobs::verified_key(job.source, row.path));
        t += "\n[" + std::string(label.value_or("?")) + "]\n";
        t += "files: " + std::to_string(count) + "\n";
        t += "written: " + std::to_string(row.copied) + " file(s), " + std::to_string(row.bytes) + " bytes\n";
        t += "failed: " + std::to_string(row.failed.size()) + "\n";
        t += "verify: " + (line == verified.end() ? std::string("not run") : line->second) + "\n";
        t += "hash: " + kestrum_sys::text::hex(hash, 16) + "\n";
        for (const auto& [item, error] : row.failed)
            t += "  failed: " + item + ": " + shortened(error, row.path, job.source) + "\n";
    }
    return t;
}

}  // namespace kestrum_manager::receipt
