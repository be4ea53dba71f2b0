/*
 * Checks the source and all the sticks, stopping at the first problem and returning its text. Each
 * folder must resolve and open for listing; a writing run also refuses system folders, overlap
 * with the source and repeated sticks.
 */
#include <set>
#include <system_error>

#include "kestrum_manager/prepare/safety.hpp"
#include "kestrum_sys/fs.hpp"

namespace kestrum_manager::safety {

namespace sysfs = kestrum_sys::fs;
namespace stdfs = std::filesystem;

// Opening the iterator is the whole test; an empty folder passes.
std::optional<std::string> unlistable(const stdfs::path& dir) {
    std::error_code ec;
    stdfs::directory_iterator it(dir, ec);
    if (ec) return ec.message();
    return std::nullopt;
}

std::expected<void, std::string> folders_first(const stdfs::path& source, const std::vector<stdfs::path>& sticks,
                                               bool write) {
    auto src = source_root(source);
    if (!src) return std::unexpected(src.error());
    if (auto why = unlistable(*src)) return std::unexpected("source " + sysfs::to_utf8(source) + ": " + *why);

    std::set<stdfs::path> seen;
    std::set<sysfs::FileId> seen_ids;
    for (const auto& stick : sticks) {
        auto shown = sysfs::to_utf8(stick);
        auto c = write ? writable(stick) : stick_root(stick);
        if (!c) return std::unexpected(c.error());
        if (auto why = unlistable(*c)) return std::unexpected("stick " + shown + ": " + *why);
        if (!write) continue;
        if (overlap(*src, *c)) return std::unexpected(std::string("source and stick overlap; pick separate folders"));
        auto id = sysfs::file_id(*c);
        // The path catches a repeat even when no identity can be read; the identity catches one
        // folder reached under two names. Either match is enough to refuse.
        if (!seen.insert(*c).second || (id && !seen_ids.insert(*id).second))
            return std::unexpected(shown + ": the same stick given twice");
    }
    return {};
}

}  // namespace kestrum_manager::safety
