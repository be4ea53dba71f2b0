#include "kestrum_scan/playlist.hpp"

namespace kestrum_scan::playlist {

bool is_playlist(std::string_view) { return false; }

std::pair<std::vector<std::string>, std::size_t> parse_counted(std::string_view, std::string_view,
                                                               const Known&) {
    return {};
}

std::vector<std::string> parse(std::string_view text, std::string_view folder, const Known& known) {
    return parse_counted(text, folder, known).first;
}

std::vector<Playlist> read_all(const std::filesystem::path&, const std::vector<std::string>&,
                               const Known&) {
    return {};
}

}  // namespace kestrum_scan::playlist
