/*
 * Keeps the tags and lengths of media files in a cache under the root, so that files which still
 * have their recorded size need not be opened again. read accepts the cache whole or not at all,
 * load turns a refusal into an empty index, and fill takes an entry's values from the index or
 * else from the file. fill also appends a row for the entry, and write saves the rows gathered by
 * a scan that starts with an empty index. stale compares entries with the saved cache and names
 * the paths that differ.
 */
#include "kestrum_scan/index.hpp"

#include <algorithm>

#include "kestrum_scan/guarded.hpp"
#include "kestrum_scan/meta.hpp"
#include "kestrum_scan/meta_name.hpp"
#include "kestrum_scan/scan.hpp"
#include "kestrum_sys/fs.hpp"
#include "kestrum_sys/unicode.hpp"

namespace kestrum_scan::index {

namespace {

namespace fs = kestrum_sys::fs;
using entry::Entry;
using entry::Kind;
using index_row::Row;

// The first line has to match this exactly, or the cache is not used at all.
constexpr std::string_view header = "kestrum-index\t12";
// Far above the cache of any real library (a row is about 150 bytes); a larger file is not a
// cache this program wrote, and is not loaded into memory.
constexpr std::uint64_t file_cap = 256ull << 20;
// Far more media files than any stick holds. A row in memory costs about 200 bytes however
// short its line, so a file of tiny crafted lines would otherwise take gigabytes.
constexpr std::size_t row_cap = 1000000;

std::filesystem::path cache_file(const std::filesystem::path& root) { return root / "cache" / "index.tsv"; }

Row row_of(const Entry& e, std::uint64_t size) {
    Row r;
    index_row::copy_shared(e, r);
    r.size = size;
    // Only the fact is stored, as fill rebuilds the value from the entry's own path. Lyrics put
    // into e from another source before this call would be recorded as lyrics in the tags.
    r.lyrics_in_tags = e.lyrics.has_value();
    return r;
}

std::optional<std::uint64_t> size_of(const std::filesystem::path& root, std::string_view path) {
    auto m = fs::stat(root / fs::from_utf8(path));
    if (!m) return std::nullopt;
    return m->size;
}

}  // namespace

std::string CacheUse::line() const {
    std::string out = "tags: " + std::to_string(from_index) + " from the index, " + std::to_string(read) + " read";
    // With 120 from the index and 3 read the line is "tags: 120 from the index, 3 read, pack again
    // to speed up start"; with 0 read the hint is left out.
    if (read != 0) out += ", pack again to speed up start";
    return out;
}

std::optional<Index> read(const std::filesystem::path& root) {
    // A named pipe in the cache's place would block the scan until something writes to it.
    const auto file = cache_file(root);
    if (auto m = fs::stat(file); !m || m->type != fs::Type::file) return std::nullopt;
    auto text = fs::read_file(file, file_cap);
    if (!text || !kestrum_sys::unicode::is_valid(*text)) return std::nullopt;
    std::string_view rest = *text;
    auto next_line = [&rest]() {
        auto lf = rest.find('\n');
        std::string_view line = rest.substr(0, lf);
        rest = lf == std::string_view::npos ? std::string_view() : rest.substr(lf + 1);
        // A CR is dropped only in front of an LF; at the end of an unfinished last line it stays
        // part of the text.
        if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        return line;
    };
    if (rest.empty() || next_line() != header) return std::nullopt;
    // Counted before the first row is built, so that the cap bounds memory. A last line without an
    // LF counts too: "a\nb" has one LF but two lines.
    auto lines = static_cast<std::size_t>(std::count(rest.begin(), rest.end(), '\n'));
    if (!rest.empty() && !rest.ends_with('\n')) ++lines;
    if (lines > row_cap) return std::nullopt;
    Index out;
    while (!rest.empty()) {
        auto row = index_row::read_line(next_line());
        // One unreadable row refuses the whole cache, so callers don't work with half of it.
        if (!row) return std::nullopt;
        // Of two lines with the same path the later one counts.
        out.rows.insert_or_assign(std::move(row->first), std::move(row->second));
    }
    return out;
}

Index load(const std::filesystem::path& root) {
    auto i = read(root);
    return i ? std::move(*i) : Index{};
}

bool fill(const std::filesystem::path& root, Entry& e, const Index& cache, Rows& rows) {
    const auto file = root / fs::from_utf8(e.path);
    const auto meta = fs::stat(file);
    bool hit = false;
    if (meta) {
        if (auto r = cache.rows.find(e.path); r != cache.rows.end() && r->second.size == meta->size) {
            const Row& row = r->second;
            index_row::copy_shared(row, e);
            // The row holds only a flag; an entry whose lyrics path is its own path has its lyrics
            // in the tags.
            e.lyrics = row.lyrics_in_tags ? std::optional<std::string>(e.path) : std::nullopt;
            hit = true;
        }
    }
    if (!hit) {
        auto [found, secs] = guarded::read(file);
        meta::apply_tags(e, std::move(found));
        meta_name::name_artist(e.artist, e.title);
        e.secs = secs;
    }
    // Hits are recorded as well as misses, so rows can replace the old cache. The size was taken
    // before the file was read: if the file grows meanwhile, the next lookup misses and reads it
    // again.
    if (meta) rows.emplace_back(e.path, row_of(e, meta->size));
    return hit;
}

std::optional<std::vector<std::string>> stale(const std::filesystem::path& root, const std::vector<Entry>& entries) {
    return stale(root, entries, [&](std::string_view path) { return size_of(root, path); });
}

std::optional<std::vector<std::string>> stale(const std::filesystem::path& root, const std::vector<Entry>& entries,
                                              const SizeOf& size_of) {
    auto cache = read(root);
    // No usable cache is a different answer from an empty list, which means that nothing differs.
    if (!cache) return std::nullopt;
    std::vector<std::string> out;
    for (const auto& e : entries) {
        if (e.section != Kind::Music && e.section != Kind::Video) continue;
        auto size = size_of(e.path);
        auto r = cache->rows.find(e.path);
        if (r == cache->rows.end()) {
            // A file with neither a row nor a size is left out, as there is nothing to compare.
            if (size) out.push_back(e.path);
            continue;
        }
        if (!size || *size != r->second.size) out.push_back(e.path);
        // Matched rows are removed, so those left after the loop belong to no entry and are
        // reported too. Each path must occur only once in entries; the second time it would look
        // uncached.
        cache->rows.erase(r);
    }
    for (const auto& [path, row] : cache->rows) out.push_back(path);
    std::sort(out.begin(), out.end());
    return out;
}

std::expected<std::uint64_t, std::string> write(const std::filesystem::path& root) {
    // The scan gets an empty index, so no row of an older cache can be carried over.
    Rows rows;
    (void)scan_with(root, Index{}, rows);
    std::string text(header);
    text += '\n';
    for (const auto& [path, row] : rows) {
        text += row.line(path);
        text += '\n';
    }
    const auto final_path = cache_file(root);
    if (auto made = fs::make_dirs(final_path.parent_path()); !made) return std::unexpected(made.error());
    if (auto r = fs::replace_whole(final_path, text); !r) return std::unexpected(r.error());
    return rows.size();
}

}  // namespace kestrum_scan::index
