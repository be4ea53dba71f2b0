#include "kestrum_manager/prepare/apply.hpp"

#include <algorithm>
#include <optional>

#include "kestrum_manager/kestrum_manager.hpp"
#include "kestrum_sys/fs.hpp"
#include "kestrum_sys/relpath.hpp"

namespace kestrum_manager::apply {

namespace sysfs = kestrum_sys::fs;
namespace stdfs = std::filesystem;

namespace {

std::unexpected<Error> sys_error(std::string text) {
    return std::unexpected(Error{Error::Kind::Other, std::move(text)});
}

// Whether the open source still has the size and modification time the plan saw.
bool as_seen(const sysfs::File& in, const Seen& seen) {
    return in.size() == seen.size && (!seen.mtime || in.mtime() == *seen.mtime);
}

}  // namespace

stdfs::path temp_path(const stdfs::path& dst) {
    return dst.parent_path() / sysfs::from_utf8(sysfs::fitted_name(sysfs::to_utf8(dst.filename()), temp_suffix));
}

std::expected<std::uint64_t, Error> copy_chunked(const stdfs::path& src, const stdfs::path& dst,
                                                 const ChunkFn& on_chunk, Finish finish,
                                                 const std::optional<Seen>& seen) {
    if (auto parent = dst.parent_path(); !parent.empty())
        if (auto r = sysfs::make_dirs(parent); !r) return sys_error(r.error());

    auto in = sysfs::File::open_read(src);
    if (!in) return sys_error(sysfs::last_error());
    // Checked before anything is created, so a file changed since the plan leaves nothing.
    if (seen && !as_seen(*in, *seen)) return sys_error(changed);

    auto tmp = temp_path(dst);
    auto out = sysfs::WFile::open_write(tmp, true);
    if (!out) return sys_error(out.error());
    if (sysfs::executable(src)) out->set_executable();

    std::vector<char> buf(chunk_size);
    std::uint64_t h = fnv_basis;
    std::uint64_t total = 0;
    for (;;) {
        // A file that grows while it is read is never copied past what the space check cleared.
        std::size_t want =
            seen ? static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), seen->size - total)) : buf.size();
        if (want == 0) break;
        auto n = in->read(total, std::span<char>(buf.data(), want));
        if (!n) return sys_error(n.error());
        if (*n == 0) break;
        std::span<const char> piece(buf.data(), *n);
        h = fnv(h, piece);
        if (auto w = out->write(piece); !w) return sys_error(w.error());
        total += *n;
        if (on_chunk && !on_chunk(*n)) return std::unexpected(Error{Error::Kind::Interrupted, "cancelled"});
    }
    if (auto c = out->close(); !c) return sys_error(c.error());
    if (seen && (total != seen->size || !as_seen(*in, *seen))) return sys_error(changed);

    // Reopened for the sync, so that what close wrote out is flushed too.
    {
        auto again = sysfs::WFile::open_write(tmp, false);
        if (!again) return sys_error(again.error());
        if (auto s = again->sync(); !s) return sys_error(s.error());
        if (auto c = again->close(); !c) return sys_error(c.error());
    }

    auto back = hash(tmp);
    if (!back) return sys_error(back.error());
    if (*back != h) return sys_error("verify failed: copy differs from source");

    if (finish == Finish::keep) {
        if (auto r = sysfs::rename_new(tmp, dst); !r)
            return sys_error(sysfs::lstat(dst) ? std::string(appeared) : r.error());
        return total;
    }
    if (auto r = sysfs::rename_over(tmp, dst); !r) return sys_error(r.error());
    return total;
}

std::expected<std::uint64_t, Error> copy_one(const stdfs::path& src, const stdfs::path& dst) {
    return copy_chunked(src, dst, [](std::uint64_t) { return true; });
}

std::optional<std::string> link_on_the_way(const stdfs::path& root, const std::string& rel) {
    // Every folder below the root on the way to the file; the file itself may be a link, since
    // the rename replaces a link rather than writing through it.
    stdfs::path at = root;
    std::size_t start = 0;
    for (;;) {
        auto slash = rel.find('/', start);
        if (slash == std::string::npos) return std::nullopt;
        at /= sysfs::from_utf8(std::string_view(rel).substr(start, slash - start));
        if (sysfs::is_link(at)) return rel.substr(0, slash) + " on the stick is a link; writes never follow links";
        start = slash + 1;
    }
}

Outcome apply_with(const stdfs::path& source, const stdfs::path& stick, const plan::Plan& plan,
                   const Progress& progress) {
    Outcome o;
    // Files of one folder come one after another; its way down is checked once for them.
    std::string checked_folder;
    bool folder_checked = false;
    // A stick pulled out mid-write can leave its mount folder behind on the computer's own
    // disk; every file checks that the stick root still lies on the volume the write began on.
    const auto volume = sysfs::volume_id(stick);
    auto one = [&](const plan::Item& item) -> bool {
        if (!progress(stick, Event{FileStart{item.rel}})) {
            o.cancelled = true;
            return false;
        }
        if (volume && sysfs::volume_id(stick) != volume) {
            o.failures.emplace_back(item.rel,
                                    "the stick is gone: its folder no longer lies on the volume the write began on");
            return true;
        }
        std::string_view folder = kestrum_sys::relpath::folder_of(item.rel);
        if (!folder_checked || folder != checked_folder) {
            folder_checked = false;
            if (auto bad = link_on_the_way(stick, item.rel)) {
                o.failures.emplace_back(item.rel, *bad);
                return true;
            }
            checked_folder = folder;
            folder_checked = true;
        }
        bool stopped = false;
        auto r = copy_chunked(
            source / sysfs::from_utf8(item.rel), stick / sysfs::from_utf8(item.rel),
            [&](std::uint64_t n) {
                bool go = progress(stick, Event{Chunk{n}});
                if (!go) stopped = true;
                return go;
            },
            Finish::replace, Seen{item.size, item.mtime});
        if (stopped) {
            o.cancelled = true;
            return false;
        }
        if (!r) {
            o.failures.emplace_back(item.rel, r.error().text);
            return true;
        }
        ++o.files;
        o.bytes += *r;
        return true;
    };
    for (auto& item : plan.add)
        if (!one(item)) return o;
    for (auto& item : plan.replace)
        if (!one(item)) return o;
    return o;
}

}  // namespace kestrum_manager::apply
