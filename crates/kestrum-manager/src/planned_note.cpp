#include "kestrum_manager/jobs/planned.hpp"

#include "kestrum_sys/fs.hpp"

namespace kestrum_manager::jobs::planned {

namespace sysfs = kestrum_sys::fs;
namespace stdfs = std::filesystem;

// Until the scan cache offers its stale list, a source counts as packed when its cache file
// is there, and no file counts as changed.
std::optional<std::vector<std::string>> source_stale(const stdfs::path& source) {
    auto m = sysfs::stat(source / "cache" / "index.tsv");
    if (!m || m->type != sysfs::Type::file) return std::nullopt;
    return std::vector<std::string>{};
}

std::optional<std::string> source_note(const stdfs::path& source) {
    auto stale = source_stale(source);
    // No value and an empty list differ: the first means not packed yet, the second that nothing
    // changed and no note is due.
    if (!stale) return std::string("not packed yet; run pack so the stick has launchers and an index");
    if (!stale->empty())
        return std::to_string(stale->size()) + " file(s) changed since the last pack (first: " + stale->front() +
               "); pack again";
    return std::nullopt;
}

}  // namespace kestrum_manager::jobs::planned
