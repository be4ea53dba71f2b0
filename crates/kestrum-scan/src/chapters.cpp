#include "kestrum_scan/chapters.hpp"

namespace kestrum_scan::chapters {

std::vector<Chapter> read(const std::filesystem::path&) { return {}; }

}  // namespace kestrum_scan::chapters
