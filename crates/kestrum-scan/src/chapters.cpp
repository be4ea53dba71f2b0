#include "kestrum_scan/chapters.hpp"

#include <algorithm>
#include <optional>

#include "kestrum_scan/chapters/ape.hpp"
#include "kestrum_scan/chapters/cue.hpp"
#include "kestrum_scan/chapters/flac.hpp"
#include "kestrum_scan/chapters/id3.hpp"
#include "kestrum_scan/chapters/more.hpp"
#include "kestrum_scan/chapters/qt.hpp"
#include "kestrum_scan/chapters/wav.hpp"
#include "kestrum_scan/duration/ebml.hpp"
#include "kestrum_scan/tags.hpp"
#include "kestrum_sys/unicode.hpp"

namespace kestrum_scan::chapters {

namespace {

constexpr std::size_t chapter_cap = 1000;
constexpr std::size_t title_cap = 200;

using List = std::optional<std::vector<Chapter>>;

bool found(const List& l) { return l && !l->empty(); }

List from_container(const tags::Src& src) {
    const std::string head = src.at(0, 8).value_or("");
    const std::string_view h = head;
    if (h.size() >= 3 && h.starts_with("ID3")) {
        auto l = id3::read(src);
        return found(l) ? l : ape::cuesheet(src);
    }
    if (h.size() >= 8 && h.substr(4, 4) == "ftyp") {
        auto l = qt::nero(src);
        return found(l) ? l : qt::read(src);
    }
    if (h.starts_with("fLaC")) {
        auto l = more::from_comments(src, true);
        return found(l) ? l : flac::cuesheet(src);
    }
    if (h.starts_with("OggS")) return more::from_comments(src, false);
    if (h.starts_with(duration::ebml::magic)) return more::matroska(src);
    if (h.starts_with("RIFF")) return wav::read(src);
    return ape::cuesheet(src);
}

// The first `cap` scalar values of valid UTF-8 text.
std::string_view first_chars(std::string_view s, std::size_t cap) {
    std::size_t i = 0, n = 0;
    while (i < s.size() && n < cap) {
        i += kestrum_sys::unicode::step(s, i).len;
        ++n;
    }
    return s.substr(0, i);
}

}  // namespace

std::vector<Chapter> read(const std::filesystem::path& path) {
    auto src = tags::Src::open(path);
    if (!src) return {};
    return from(*src, [&] { return cue::beside(path); });
}

std::vector<Chapter> from(const tags::Src& src, const std::function<std::optional<std::vector<Chapter>>()>& beside) {
    List list = from_container(src);
    if (!found(list)) list = beside();
    if (!found(list)) return {};

    std::vector<Chapter> out = std::move(*list);
    if (out.size() > chapter_cap) out.resize(chapter_cap);
    std::stable_sort(out.begin(), out.end(), [](const Chapter& a, const Chapter& b) { return a.start < b.start; });
    for (std::size_t n = 0; n < out.size(); ++n) {
        Chapter& c = out[n];
        // Sources hand back text that may not be valid UTF-8 (a CUE sheet read as Latin-1 is;
        // a tag's bytes may not be), and the cut below counts whole characters.
        const std::string valid = kestrum_sys::unicode::lenient(c.title);
        // Trimmed again after the cut, so that a cut before a space leaves none at the end.
        std::string title(kestrum_sys::unicode::trim(first_chars(kestrum_sys::unicode::trim(valid), title_cap)));
        if (title.empty()) title = "Chapter " + std::to_string(n + 1);
        c.title = std::move(title);
    }
    return out;
}

}  // namespace kestrum_scan::chapters
