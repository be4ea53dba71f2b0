#include "kestrum_manager/prepare/plan.hpp"

#include <algorithm>
#include <cstdint>
#include <atomic>
#include <exception>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>

#include "kestrum_manager/prepare/apply.hpp"
#include "kestrum_manager/prepare/fsinfo.hpp"
#include "kestrum_manager/kestrum_manager.hpp"
#include "kestrum_scan/walk.hpp"
#include "kestrum_sys/fs.hpp"
#include "kestrum_sys/text.hpp"

namespace kestrum_manager::plan {

namespace sysfs = kestrum_sys::fs;
namespace stdfs = std::filesystem;

namespace {

constexpr std::uint64_t small_file = 1048576;

// The walk of the scan, deeper, in its own order: by component lists, each component compared
// by its bytes.
std::vector<std::string> walk_order(const stdfs::path& root) {
    auto found = kestrum_scan::walk::files(root, max_depth);
    std::vector<std::string> out;
    out.reserve(found.size());
    for (auto& comps : found) {
        std::string rel;
        for (auto& c : comps) {
            if (!rel.empty()) rel += '/';
            rel += c;
        }
        out.push_back(std::move(rel));
    }
    return out;
}

stdfs::path under(const stdfs::path& root, const std::string& rel) { return root / sysfs::from_utf8(rel); }

bool ends_with_kqpart(std::string_view s) { return s.ends_with(apply::temp_suffix); }

}  // namespace

std::uint64_t Plan::bytes() const {
    // Saturates: sparse files can claim sizes whose sum wraps, and a wrapped sum would pass
    // the space check.
    std::uint64_t n = 0;
    auto plus = [&n](std::uint64_t size) { n = size > UINT64_MAX - n ? UINT64_MAX : n + size; };
    for (auto& i : add) plus(i.size);
    for (auto& i : replace) plus(i.size);
    return n;
}

std::optional<std::uint64_t> size(const stdfs::path& p) {
    auto m = sysfs::lstat(p);
    if (!m || m->type != sysfs::Type::file) return std::nullopt;
    return m->size;
}

std::vector<std::string> files(const stdfs::path& root) {
    auto out = walk_order(root);
    std::sort(out.begin(), out.end());
    return out;
}

namespace {

enum class Verdict : std::uint8_t { skip, add, replace, same };

struct Row {
    Verdict verdict = Verdict::skip;
    std::uint64_t size = 0;
    std::int64_t mtime = 0;
};

Row compare(const stdfs::path& source, const stdfs::path& stick, const std::string& rel, bool deep) {
    // A temporary file that an interrupted save left in the source is no content: on a stick it
    // would count as a partial copy that no write ever redoes.
    if (ends_with_kqpart(rel)) return {};
    auto m = sysfs::lstat(under(source, rel));
    if (!m || m->type != sysfs::Type::file) return {};
    auto row = [&](Verdict v) { return Row{v, m->size, m->mtime}; };
    auto d = size(under(stick, rel));
    if (!d) return row(Verdict::add);
    // The stick's own settings file holds its label and is never replaced.
    if (rel == "kestrum.toml") return row(Verdict::same);
    if (m->size != *d) return row(Verdict::replace);
    if (!deep && m->size > small_file) return row(Verdict::same);
    auto hs = hash(under(source, rel));
    auto hd = hash(under(stick, rel));
    bool same = (hs && hd && *hs == *hd) || (!hs && !hd);
    return row(same ? Verdict::same : Verdict::replace);
}

// Runs job(i) for every i below n, on a few threads when n is large: comparing means a few
// system calls per file on each side, and on tens of thousands of small files their waiting
// adds up. The caller's thread takes part, so the work gets done even when no helper starts.
void for_each_index(std::size_t n, const std::function<void(std::size_t)>& job) {
    std::atomic<std::size_t> next{0};
    std::exception_ptr failure;
    std::mutex failure_lock;
    auto work = [&] {
        try {
            for (std::size_t i; (i = next.fetch_add(1)) < n;) job(i);
        } catch (...) {
            std::lock_guard lock(failure_lock);
            if (!failure) failure = std::current_exception();
            next.store(n);
        }
    };
    std::size_t helpers = n < 512 ? 0 : std::min<std::size_t>(std::thread::hardware_concurrency(), 8);
    std::vector<std::thread> threads;
    for (std::size_t k = 1; k < helpers; ++k) {
        try {
            threads.emplace_back(work);
        } catch (const std::system_error&) {
            break;  // fewer helpers; the caller's thread still works through everything
        }
    }
    work();
    for (auto& t : threads) t.join();
    if (failure) std::rethrow_exception(failure);
}

}  // namespace

Plan plan(const stdfs::path& source, const stdfs::path& stick, bool deep) {
    Plan p;
    // The stick's walk needs nothing from the source's, so it runs beside it.
    std::vector<std::string> on_stick;
    std::exception_ptr stick_failure;
    auto walk_stick = [&] {
        try {
            on_stick = walk_order(stick);
        } catch (...) {
            stick_failure = std::current_exception();
        }
    };
    std::thread stick_walk;
    try {
        stick_walk = std::thread(walk_stick);
    } catch (const std::system_error&) {
        walk_stick();
    }
    // Joined on every way out, so no failure below leaves the thread running.
    struct Joiner {
        std::thread& t;
        ~Joiner() {
            if (t.joinable()) t.join();
        }
    } joiner{stick_walk};
    auto src = files(source);
    std::vector<Row> rows(src.size());
    for_each_index(src.size(), [&](std::size_t i) { rows[i] = compare(source, stick, src[i], deep); });
    for (std::size_t i = 0; i < src.size(); ++i) {
        switch (rows[i].verdict) {
            case Verdict::skip:
                break;
            case Verdict::add:
                p.add.push_back({src[i], rows[i].size, rows[i].mtime});
                break;
            case Verdict::replace:
                p.replace.push_back({src[i], rows[i].size, rows[i].mtime});
                break;
            case Verdict::same:
                ++p.same;
                break;
        }
    }
    p.clash = fsinfo::case_clashes(src);

    if (stick_walk.joinable()) stick_walk.join();
    if (stick_failure) std::rethrow_exception(stick_failure);
    for (auto& rel : on_stick) {
        if (ends_with_kqpart(rel))
            p.partial.push_back(rel);
        else if (!std::binary_search(src.begin(), src.end(), rel))
            p.extra.push_back(rel);
    }
    return p;
}

std::string report(const Plan& p) {
    using kestrum_sys::text::visible;
    std::string out;
    for (auto& i : p.add) out += "+ " + visible(i.rel) + "  (" + human(i.size) + ")\n";
    for (auto& i : p.replace) out += "~ " + visible(i.rel) + "  (" + human(i.size) + ")\n";
    for (auto& e : p.extra) out += "  extra on stick (kept): " + visible(e) + "\n";
    for (auto& c : p.clash) out += "  differ only by case (FAT/Windows keeps one): " + visible(c) + "\n";
    for (auto& x : p.partial) out += "  partial copy (will be redone): " + visible(x) + "\n";
    out += std::to_string(p.add.size()) + " to add, " + std::to_string(p.replace.size()) + " to replace, " +
           std::to_string(p.same) + " unchanged, " + std::to_string(p.extra.size()) + " extra; " + human(p.bytes()) +
           " to write\n";
    return out;
}

}  // namespace kestrum_manager::plan
