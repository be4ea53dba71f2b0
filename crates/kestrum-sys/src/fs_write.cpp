/*
 * Writes files and makes folders on top of the system layer's WFile, rename_over and the detail
 * helpers. replace_whole calls write_part, which puts the bytes into a new, randomly named file
 * beside the target, then renames that file over the target. write_whole opens the target itself
 * and writes straight into it. Failures come back as error text, and the first one ends the work.
 */
#include "kestrum_sys/fs.hpp"

#include <array>
#include <system_error>
#include <utility>
#include <vector>

#include "fs_detail.hpp"
#include "kestrum_sys/random.hpp"
#include "kestrum_sys/text.hpp"
#include "kestrum_sys/unicode.hpp"

// What writing does the same way on every system; the system's own bodies are in
// posix/fs_write.cpp and windows/fs_write.cpp.
namespace kestrum_sys::fs {

WFile::WFile(WFile&& other) noexcept { take(other); }

WFile& WFile::operator=(WFile&& other) noexcept {
    if (this != &other) {
        (void)close();
        take(other);
    }
    return *this;
}

// An error from this close is lost, so the writers below call close themselves and return its
// result.
WFile::~WFile() { (void)close(); }

std::expected<void, std::string> make_dirs(const stdfs::path& p) {
    if (p.empty() || detail::dir_at(p)) return {};
    // Climb to the nearest level that exists, then make the missing ones top down. The climb
    // is bounded by the number of components.
    std::vector<stdfs::path> missing;
    stdfs::path cur = p;
    // The climb stops at anything that exists, even a plain file; if that is p itself, nothing is
    // missing and the last check reports it.
    while (!cur.empty() && !detail::entry_exists(cur)) {
        missing.push_back(cur);
        auto up = cur.parent_path();
        // A root is its own parent, so without this the climb would not end.
        if (up == cur) break;
        cur = up;
    }
    std::string err;
    for (auto it = missing.rbegin(); it != missing.rend(); ++it)
        if (!detail::make_one_dir(*it, err)) return std::unexpected(err);
    if (!detail::dir_at(p)) return std::unexpected(std::string("not a folder: ") + to_utf8(p));
    return {};
}

std::expected<void, std::string> write_whole(const stdfs::path& p, std::string_view bytes, Sync sync, bool executable) {
    auto f = WFile::open_write(p, true);
    if (!f) return std::unexpected(f.error());
    if (auto w = f->write(std::span<const char>(bytes.data(), bytes.size())); !w) return w;
    if (executable) f->set_executable();
    if (sync == Sync::yes)
        if (auto s = f->sync(); !s) return s;
    return f->close();
}

std::string fitted_name(std::string_view name, std::string_view tail, std::string_view lead) {
    std::string added = std::string(lead) + std::string(tail);
    std::string whole = std::string(lead) + std::string(name) + std::string(tail);
    if (unicode::fitting(whole, name_limit, name_limit) == whole.size()) return whole;
    constexpr std::size_t hash_room = 9;  // "~" and eight digits
    // Gives 0 instead of wrapping round when lead, tail and hash already use up the limit.
    auto room = [](std::size_t used) { return used < name_limit ? name_limit - used : 0; };
    auto keep = unicode::fitting(name, room(unicode::utf16_length(added) + hash_room), room(added.size() + hash_room));
    // The hash covers the full name, so long names that differ only in the cut part still get
    // different results, barring a collision. The mask keeps 32 bits, which is what holds it to
    // eight digits.
    return std::string(lead) + std::string(name.substr(0, keep)) + "~" + text::hex(text::fnv1a(name) & 0xffffffffU, 8) +
           std::string(tail);
}

std::expected<stdfs::path, std::string> write_part(const stdfs::path& p, std::string_view bytes,
                                                   std::string_view part_suffix, Sync sync) {
    std::array<unsigned char, 8> noise{};
    if (auto r = random::fill(noise); !r) return std::unexpected(r.error());
    std::string tail(1, '.');
    // Two digits a byte, so the tail is ".", 16 digits and the suffix.
    for (unsigned char b : noise) text::append_hex(tail, b, 2);
    tail += part_suffix;
    auto part = p.parent_path() / from_utf8(fitted_name(to_utf8(p.filename()), tail, "."));
    auto f = WFile::create_new(part);
    if (!f) return std::unexpected(f.error());
    auto done = [&]() -> std::expected<void, std::string> {
        if (auto w = f->write(std::span<const char>(bytes.data(), bytes.size())); !w) return w;
        if (sync == Sync::yes)
            if (auto s = f->sync(); !s) return s;
        return f->close();
    }();
    if (done) return part;
    (void)f->close();
    std::error_code ec;
    // The error code overload does not throw, and its outcome is ignored so that the caller gets
    // the write's own error.
    stdfs::remove(part, ec);
    return std::unexpected(done.error());
}

std::expected<void, std::string> replace_whole(const stdfs::path& p, std::string_view bytes,
                                               std::string_view part_suffix, Sync sync) {
    auto part = write_part(p, bytes, part_suffix, sync);
    if (!part) return std::unexpected(part.error());
    auto r = rename_over(*part, p);
    if (!r) {
        std::error_code ec;
        stdfs::remove(*part, ec);
    }
    return r;
}

}  // namespace kestrum_sys::fs
