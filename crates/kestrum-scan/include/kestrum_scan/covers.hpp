#pragma once
// Album covers: the picked image of a folder, and the path where a fetched cover lies.
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "kestrum_scan/entry.hpp"
#include "kestrum_scan/subs.hpp"

namespace kestrum_scan::covers {

// cover 0, folder 1, front 2, anything else 9 (stem, ASCII case ignored).
int cover_rank(std::string_view name);
// Folder key -> cover path, from the image table; posters of the folder's videos never count.
std::map<std::string, std::string, std::less<>> pick(const std::vector<entry::Entry>& entries, const Folders& images);
// "cache/covers/<folder key without media/>/front.jpg"; does not look at the disk.
std::string cached_cover(std::string_view folder_key);

}  // namespace kestrum_scan::covers
