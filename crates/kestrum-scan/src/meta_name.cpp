#include "kestrum_scan/meta_name.hpp"

#include "kestrum_sys/unicode.hpp"

namespace kestrum_scan::meta_name {

namespace {

bool ascii_iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
        if (fold(a[i]) != fold(b[i])) return false;
    }
    return true;
}

}  // namespace

std::optional<std::pair<std::string, std::string>> artist_title(std::string_view text) {
    const auto at = text.find(" - ");
    if (at == std::string_view::npos) return std::nullopt;
    const auto artist = kestrum_sys::unicode::trim(text.substr(0, at));
    const auto title = kestrum_sys::unicode::trim(text.substr(at + 3));
    if (artist.empty() || title.empty()) return std::nullopt;
    return std::pair{std::string(artist), std::string(title)};
}

void name_artist(std::string& artist, std::string& title) {
    auto split = artist_title(title);
    if (!split) return;
    if (artist == "Unknown artist") {
        artist = std::move(split->first);
        title = std::move(split->second);
    } else if (ascii_iequals(split->first, artist)) {
        title = std::move(split->second);
    }
}

}  // namespace kestrum_scan::meta_name
