/*
 * Tells whether a source folder needs packing again by scanning it and comparing the entries with
 * its index; source_note turns that answer into one line for the user.
 */
#include "kestrum_manager/front/jobs/planned.hpp"

#include "kestrum_scan/index.hpp"
#include "kestrum_scan/scan.hpp"

namespace kestrum_manager::jobs::planned {

namespace stdfs = std::filesystem;

std::optional<std::vector<std::string>> source_stale(const stdfs::path& source) {
    auto scan = kestrum_scan::scan(source);
    return kestrum_scan::index::stale(source, scan.entries);
}

std::optional<std::string> source_note(const stdfs::path& source) {
    auto stale = source_stale(source);
    // No value means there is no earlier pack to compare with; an empty list means nothing changed
    // and gives no note.
    if (!stale) return std::string("not packed yet; run pack so the stick has launchers and an index");
    if (!stale->empty())
        return std::to_string(stale->size()) + " file(s) changed since the last pack (first: " + stale->front() +
               "); pack again";
    return std::nullopt;
}

}  // namespace kestrum_manager::jobs::planned
