#include "kestrum_scan/index_row.hpp"

namespace kestrum_scan::index_row {

namespace {

template <class T>
void number(std::string& out, const std::optional<T>& v) {
    if (v) out += std::to_string(*v);
}

}  // namespace

std::string esc(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            default: out += c;
        }
    }
    return out;
}

std::optional<std::string> unesc(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        if (++i == text.size()) return std::nullopt;
        switch (text[i]) {
            case '\\': out += '\\'; break;
            case 't': out += '\t'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            default: return std::nullopt;
        }
    }
    return out;
}

std::string Row::line(std::string_view path) const {
    std::string out = esc(path);
    out += '\t';
    out += std::to_string(size);
    out += '\t';
    number(out, secs);
    out += '\t';
    number(out, track);
    out += '\t';
    out += cover_in_tags ? '1' : '0';
    out += '\t';
    out += lyrics_in_tags ? '1' : '0';
    out += '\t';
    out += esc(artist);
    out += '\t';
    out += esc(album);
    out += '\t';
    out += esc(title);
    out += '\t';
    number(out, disc);
    out += '\t';
    number(out, track_gain);
    out += '\t';
    number(out, album_gain);
    return out;
}

}  // namespace kestrum_scan::index_row
