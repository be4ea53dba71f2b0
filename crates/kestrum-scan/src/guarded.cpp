#include "kestrum_scan/guarded.hpp"

#include "kestrum_scan/duration.hpp"

namespace kestrum_scan::guarded {

std::pair<std::optional<tags::Tags>, std::optional<std::uint32_t>> read(const std::filesystem::path& path) {
    auto src = tags::Src::open(path);
    if (!src) return {};
    // One damaged file must never end the scan: whatever escapes a reader costs only this
    // file its tags and length.
    try {
        auto found = tags::from(*src);
        auto secs = duration::from(*src);
        return {std::move(found), secs};
    } catch (...) {
        return {};
    }
}

}  // namespace kestrum_scan::guarded
