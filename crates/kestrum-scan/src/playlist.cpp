/*
 * Turns playlist files of several formats into lists of known media paths. io::load reads a file
 * and brings its format down to plain text with one entry per line, so that parse_with can treat
 * all formats alike. resolve_line then looks for each entry relative to the playlist's folder and,
 * failing that, by the end of its path in a Suffixes index. read_all builds the playlists to show
 * from this, while io::audit uses the same steps to report lists with entries that were not found.
 */
#include "kestrum_scan/playlist.hpp"

#include <algorithm>
#include <cstdint>
#include <unordered_map>

#include "kestrum_sys/fs.hpp"
#include "kestrum_sys/relpath.hpp"
#include "kestrum_sys/text.hpp"
#include "kestrum_sys/unicode.hpp"

namespace kestrum_scan::playlist {

namespace uni = kestrum_sys::unicode;

namespace {

constexpr std::uint64_t load_cap = 1 << 20;

using kestrum_sys::relpath::folder_of;

// The extension lower-cased; empty without one.
std::string extension(std::string_view path) {
    return uni::ascii_lower(kestrum_sys::relpath::extension_of(path).value_or(""));
}

// substr stops at the end of s, so a text shorter than the prefix just compares unequal.
bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

bool ascii_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

template <class F>
void for_each_line(std::string_view text, F&& f) {
    // Splits at LF only and leaves a CR on the line for the caller to trim. Empty text gives one
    // empty line and "a\n" gives "a" and an empty one, so joining the lines with LF again restores
    // the text.
    std::size_t pos = 0;
    while (pos <= text.size()) {
        auto nl = text.find('\n', pos);
        if (nl == std::string_view::npos) {
            f(text.substr(pos));
            return;
        }
        f(text.substr(pos, nl - pos));
        pos = nl + 1;
    }
}

std::string join(const std::vector<std::string>& lines) {
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) out += '\n';
        out += lines[i];
    }
    return out;
}

std::string_view strip_boms(std::string_view text) {
    while (starts_with(text, "\xEF\xBB\xBF")) text.remove_prefix(3);
    return text;
}

// M3U lines that are file: URLs carry percent escapes, as in the XML formats.
std::string m3u_lines(std::string_view text) {
    // Has to come first: with a mark in front, a file: URL on the first line would not be
    // recognized and would keep its escapes.
    text = strip_boms(text);
    std::string out;
    bool first = true;
    for_each_line(text, [&](std::string_view line) {
        if (!first) out += '\n';
        first = false;
        auto t = uni::trim(line);
        // Other lines are plain paths, in which a percent sign is part of the name, so "50%20.mp3"
        // is passed on as it is.
        if (starts_with(t, "file://"))
            out += xml::unpercent(t);
        else
            out += line;
    });
    return out;
}

// Keys "name" and "parent/name" of every known path, each with its match count and one match.
class Suffixes {
public:
    // The index holds views into the strings of known, so known must outlive it and stay
    // unchanged. "media/music/A/x.mp3" is entered as "x.mp3" and as "A/x.mp3".
    explicit Suffixes(const Known& known) {
        index_.reserve(known.size() * 2);
        for (const auto& p : known) {
            std::string_view path = p;
            auto last = path.rfind('/');
            if (last == std::string_view::npos) {
                // Entered once only: name and whole path are the same key here, and a count of 2
                // would make the path look ambiguous.
                add(path, path);
                continue;
            }
            add(path.substr(last + 1), path);
            // For a slash at position 0, last - 1 would wrap round and the search would start from
            // the end of the path.
            auto prev = last == 0 ? std::string_view::npos : path.rfind('/', last - 1);
            add(prev == std::string_view::npos ? path : path.substr(prev + 1), path);
        }
    }

    std::optional<std::string_view> unique(std::string_view key) const {
        auto it = index_.find(key);
        // A key shared by several paths gives nothing, as there is no way to tell which of them
        // was meant.
        if (it == index_.end() || it->second.first != 1) return std::nullopt;
        return it->second.second;
    }

private:
    void add(std::string_view key, std::string_view path) {
        auto& slot = index_[key];
        // Keeps the first path. It is handed out only while the count is 1, so later ones need not
        // be stored.
        if (slot.first == 0) slot.second = path;
        ++slot.first;
    }

    std::unordered_map<std::string_view, std::pair<std::size_t, std::string_view>> index_;
};

std::optional<std::string> resolve_relative(std::string_view entry, std::string_view folder, const Known& known) {
    // Works as a stack: names are pushed and ".." pops one. From folder "media/music/Lists" the
    // entry "../A/x.mp3" leads to "media/music/A/x.mp3".
    std::vector<std::string_view> comps;
    auto split_into = [&](std::string_view s, bool dots) {
        std::size_t pos = 0;
        while (pos <= s.size()) {
            auto slash = s.find('/', pos);
            auto part = s.substr(pos, slash == std::string_view::npos ? std::string_view::npos : slash - pos);
            // Empty parts are dropped, so "A//x.mp3" is the same as "A/x.mp3".
            if (!part.empty() && !(dots && part == ".")) {
                if (dots && part == "..") {
                    // The entry climbs above the root, where no known path can lie.
                    if (comps.empty()) return false;
                    comps.pop_back();
                } else {
                    comps.push_back(part);
                }
            }
            if (slash == std::string_view::npos) break;
            pos = slash + 1;
        }
        return true;
    };
    // The folder is taken literally, dots included, so this call can't fail and its result is not
    // needed.
    split_into(folder, false);
    if (!split_into(entry, true)) return std::nullopt;
    std::string cand;
    for (std::size_t i = 0; i < comps.size(); ++i) {
        if (i) cand += '/';
        cand += comps[i];
    }
    if (known.find(cand) != known.end()) return cand;
    return std::nullopt;
}

std::optional<std::string> resolve_line(std::string entry, std::string_view folder, const Known& known,
                                        const Suffixes& suffixes) {
    if (entry.size() >= 7 && starts_with(entry, "file://")) entry.erase(0, 7);
    // Known paths use "/", so entries written with backslashes have to be converted before they
    // are split or compared.
    std::replace(entry.begin(), entry.end(), '\\', '/');
    // An absolute path, with a leading slash or a drive letter, says nothing about the playlist's
    // folder, so only the end of it is looked up.
    bool absolute = starts_with(entry, "/") || (entry.size() >= 2 && entry[1] == ':');
    if (!absolute) {
        if (auto hit = resolve_relative(entry, folder, known)) return hit;
    }
    std::string_view e = entry;
    auto last = e.rfind('/');
    auto name = last == std::string_view::npos ? e : e.substr(last + 1);
    // Folder and name are tried before the name alone, because they tell files of the same name
    // apart. "D:/Old/A/x.mp3" is looked up as "A/x.mp3" and then as "x.mp3", which still finds a
    // song whose folder was renamed, if no other file has that name.
    if (last != std::string_view::npos) {
        auto prev = last == 0 ? std::string_view::npos : e.rfind('/', last - 1);
        auto two = prev == std::string_view::npos ? e : e.substr(prev + 1);
        if (auto hit = suffixes.unique(two)) return std::string(*hit);
    }
    if (auto hit = suffixes.unique(name)) return std::string(*hit);
    return std::nullopt;
}

// Returns the paths found, in list order and with repeats kept, and the number of entries seen.
// The difference between the two is the number of entries that were not found.
std::pair<std::vector<std::string>, std::size_t> parse_with(std::string_view text, std::string_view folder,
                                                            const Known& known, const Suffixes& suffixes) {
    std::pair<std::vector<std::string>, std::size_t> out{{}, 0};
    // Text given to parse has not been through load, so byte order marks are removed here too; one
    // in front of "#EXTM3U" would turn that comment into an entry.
    for_each_line(strip_boms(text), [&](std::string_view raw) {
        auto line = uni::trim(raw);
        if (line.empty() || line.front() == '#') return;
        ++out.second;
        if (auto hit = resolve_line(std::string(line), folder, known, suffixes)) out.first.push_back(std::move(*hit));
    });
    return out;
}

}  // namespace

bool is_playlist(std::string_view name) {
    static constexpr std::string_view exts[] = {"m3u8", "xspf", "m3u", "pls", "asx", "wpl", "zpl"};
    auto ext = extension(name);
    return std::find(std::begin(exts), std::end(exts), ext) != std::end(exts);
}

std::pair<std::vector<std::string>, std::size_t> parse_counted(std::string_view text, std::string_view folder,
                                                               const Known& known) {
    // Building the index walks all known paths. read_all and audit therefore share one index
    // between their lists and call parse_with directly.
    Suffixes suffixes(known);
    return parse_with(text, folder, known, suffixes);
}

std::vector<std::string> parse(std::string_view text, std::string_view folder, const Known& known) {
    return parse_counted(text, folder, known).first;
}

std::vector<Playlist> read_all(const std::filesystem::path& root, const std::vector<std::string>& lists,
                               const Known& known) {
    Suffixes suffixes(known);
    std::vector<std::pair<std::string, Playlist>> keyed;
    for (const auto& path : lists) {
        auto text = io::load(root, path);
        if (!text) continue;
        auto folder = folder_of(path);
        auto resolved = parse_with(*text, folder, known, suffixes).first;
        if (resolved.empty()) continue;
        // A list whose entries all lie directly in its own folder is left out. One entry from a
        // subfolder or another folder is enough to keep it.
        bool only_own =
            std::all_of(resolved.begin(), resolved.end(), [&](const std::string& r) { return folder_of(r) == folder; });
        if (only_own) continue;
        Playlist p{std::string(kestrum_sys::relpath::stem_of(path)), path, std::move(resolved)};
        // Sorting by the lower-cased name puts "abc" before "Bcd"; the path settles equal names.
        auto key = uni::lower(p.name);
        keyed.emplace_back(std::move(key), std::move(p));
    }
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
        if (a.first != b.first) return a.first < b.first;
        return a.second.path < b.second.path;
    });
    std::vector<Playlist> out;
    out.reserve(keyed.size());
    for (auto& k : keyed) out.push_back(std::move(k.second));
    return out;
}

}  // namespace kestrum_scan::playlist

namespace kestrum_scan::playlist::io {

std::optional<std::string> load(const std::filesystem::path& root, std::string_view rel) {
    auto bytes = kestrum_sys::fs::read_head(root / kestrum_sys::fs::from_utf8(rel), load_cap);
    if (!bytes) return std::nullopt;
    // Decoded before the format is chosen, so that each of the readers below gets cleaned text.
    auto text = uni::lenient(*bytes);
    auto ext = extension(rel);
    if (ext == "xspf") return xml::xspf_lines(text);
    if (ext == "pls") return pls_lines(text);
    if (ext == "wpl" || ext == "zpl") return xml::wpl_lines(text);
    if (ext == "asx") return xml::asx_lines(text);
    // Serves m3u and m3u8, and also any extension not named above.
    return m3u_lines(text);
}

std::string pls_lines(std::string_view text) {
    // Entries are collected with their numbers because the file may list them in any order:
    // "File2=b.mp3" followed by "File1=a.mp3" comes out as a.mp3, b.mp3.
    std::vector<std::pair<std::uint32_t, std::string>> found;
    for_each_line(text, [&](std::string_view raw) {
        auto line = uni::trim(raw);
        // The first "=" ends the key, so the value may contain more of them. Section lines such as
        // "[playlist]" have none and are passed over.
        auto eq = line.find('=');
        if (eq == std::string_view::npos) return;
        auto key = line.substr(0, eq);
        if (key.size() < 4 || uni::ascii_lower(key.substr(0, 4)) != "file") return;
        // Trimmed so that "File1 = a.mp3" is read like "File1=a.mp3".
        auto num = uni::trim(key.substr(4));
        const auto n = kestrum_sys::text::decimal(num, UINT32_MAX);
        if (!n) return;
        auto value = uni::trim(line.substr(eq + 1));
        // A file: URL carries percent escapes, as in the XML formats.
        std::string v = starts_with(value, "file://") ? xml::unpercent(value) : std::string(value);
        found.emplace_back(static_cast<std::uint32_t>(*n), std::move(v));
    });
    // Stable, so entries that share a number stay in file order.
    std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::string out;
    for (std::size_t i = 0; i < found.size(); ++i) {
        if (i) out += '\n';
        out += found[i].second;
    }
    return out;
}

std::vector<std::string> audit(const std::filesystem::path& root, const std::vector<std::string>& paths,
                               const Known& known) {
    std::vector<std::string> out;
    // Built for the first list that loads, so a call without readable playlists does not pay for
    // the index.
    std::optional<Suffixes> suffixes;
    for (const auto& path : paths) {
        if (path.size() <= 11) continue;
        if (!starts_with(path, "media/music/") && !starts_with(path, "media/video/")) continue;
        if (!is_playlist(path)) continue;
        auto text = load(root, path);
        if (!text) continue;
        if (!suffixes) suffixes.emplace(known);
        auto [resolved, lines] = parse_with(*text, folder_of(path), known, *suffixes);
        // Each line yields at most one path, so equal numbers mean that all were found. With 10
        // lines and 7 paths the report reads "media/music/a.m3u (3 of 10 missing)".
        if (resolved.size() >= lines) continue;
        out.push_back(path + " (" + std::to_string(lines - resolved.size()) + " of " + std::to_string(lines) +
                      " missing)");
    }
    return out;
}

}  // namespace kestrum_scan::playlist::io

namespace kestrum_scan::playlist::xml {

std::string xspf_lines(std::string_view text) {
    static constexpr std::string_view open = "<location>", close = "</location>";
    std::vector<std::string> values;
    std::size_t pos = 0;
    for (;;) {
        auto a = text.find(open, pos);
        if (a == std::string_view::npos) break;
        auto start = a + open.size();
        auto b = text.find(close, start);
        // An element that is not closed ends the search; the values found so far are kept.
        if (b == std::string_view::npos) break;
        // Entities are the outer layer and must be undone first. "A%20&amp;%20B" becomes
        // "A%20&%20B" and then "A & B"; in the other order "%26amp;" would shrink to "&" instead
        // of "&amp;".
        values.push_back(unpercent(unentity(uni::trim(text.substr(start, b - start)))));
        pos = b + close.size();
    }
    return join(values);
}

std::string asx_lines(std::string_view text) {
    // The values come back with their entities already undone, so the percent escapes below are
    // again the second step.
    auto refs = tag_attrs(text, "ref", "href");
    std::string out;
    bool first = true;
    for_each_line(refs, [&](std::string_view line) {
        if (!first) out += '\n';
        first = false;
        if (line.size() >= 5 && uni::ascii_lower(line.substr(0, 5)) == "file:")
            out += unpercent(line);
        else
            out += line;
    });
    return out;
}

// The values are passed on as plain paths, with percent signs left alone.
std::string wpl_lines(std::string_view text) { return tag_attrs(text, "media", "src"); }

// Collects the quoted values of one attribute from all tags of one name, in text order and joined
// by LF. It is a plain text search that needs no well-formed XML. tag and attr must be given in
// lower case, as they are looked for in a lower-cased copy.
std::string tag_attrs(std::string_view text, std::string_view tag, std::string_view attr) {
    constexpr auto npos = std::string_view::npos;
    // Lower-casing ASCII letters changes no lengths, so a position in the copy is the same
    // position in text.
    const std::string lower = uni::ascii_lower(text);
    const std::string_view low = lower;
    std::string open(1, '<');
    open.append(tag);
    std::vector<std::string> values;
    if (attr.empty()) return {};
    // Open tags before one ">" share that end, their first attribute name and so their
    // value. Each search remembers where it ended and is redone only once the elements have
    // moved past it, so a long run of open tags costs one pass, not one pass per tag.
    std::size_t gt = 0;
    bool gt_known = false;
    std::size_t name = 0;  // first name preceded by white space, at or after the cursor
    bool name_known = false;
    std::size_t seen_name = npos, seen_end = npos;
    bool seen_value = false;
    std::size_t value_at = 0, value_len = 0;
    std::size_t pos = 0;
    for (;;) {
        auto at = low.find(open, pos);
        if (at == npos) break;
        pos = at + 1;
        auto after = at + open.size();
        // White space must follow the name, so "<ref" does not match the start of "<reference".
        if (after >= low.size() || !ascii_ws(low[after])) continue;
        // npos is kept as an answer: if no ">" was found once, there is none further on either.
        if (!gt_known || (gt != npos && gt < after)) {
            gt = low.find('>', after);
            gt_known = true;
        }
        auto end = gt == npos ? low.size() : gt;
        if (!name_known || (name != npos && name <= after)) {
            name = npos;
            // Starting at after + 1 makes k - 1 a valid position that is not before the end of the
            // tag name. The white space test keeps "href" from matching inside "xhref".
            for (auto k = low.find(attr, after + 1); k != npos; k = low.find(attr, k + 1))
                if (ascii_ws(low[k - 1])) {
                    name = k;
                    break;
                }
            name_known = true;
        }
        // name > end is tested before the subtraction, which would otherwise wrap round. An
        // attribute beyond the ">" belongs to a later tag.
        if (name == npos || name > end || attr.size() > end - name) continue;
        if (name != seen_name || end != seen_end) {
            seen_name = name;
            seen_end = end;
            seen_value = false;
            // In <ref href = "a.mp3"/> the name starts at 5, so i starts at 9, passes the "=" at
            // 10 and stops at the quote at 12. With the closing quote at 18 the value starts at 13
            // and is 18 - 12 - 1 = 5 bytes long.
            std::size_t i = name + attr.size();
            while (i < end && ascii_ws(low[i])) ++i;
            if (i < end && low[i] == '=') {
                ++i;
                while (i < end && ascii_ws(low[i])) ++i;
                if (i < end && (low[i] == '"' || low[i] == '\'')) {
                    // Only the same kind of quote closes the value, and only before the tag's end.
                    // Without one, or with an unquoted value, the tag gives nothing.
                    auto close = low.substr(0, end).find(low[i], i + 1);
                    if (close != npos) {
                        seen_value = true;
                        value_at = i + 1;
                        value_len = close - i - 1;
                    }
                }
            }
        }
        // Same positions in the original text, so values keep their case.
        if (seen_value) values.push_back(unentity(text.substr(value_at, value_len)));
    }
    return join(values);
}

// Works in one pass and does not look at its own output again, so "&amp;lt;" becomes "&lt;" and
// not "<".
std::string unentity(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        char c = text[i];
        if (c != '&') {
            out += c;
            ++i;
            continue;
        }
        // Only the next 10 bytes can close a reference; looking further would make a long
        // run of "&" quadratic.
        auto near = text.substr(i + 1, 10).find(';');
        // near counts from i + 1. In "a&amp;b" i is 1 and near is 3, so semi is 5 and the body is
        // the 3 bytes "amp".
        auto semi = near == std::string_view::npos ? near : i + 1 + near;
        if (semi == std::string_view::npos) {
            out += c;
            ++i;
            continue;
        }
        auto body = text.substr(i + 1, semi - i - 1);
        std::optional<char32_t> ch;
        if (body == "lt")
            ch = U'<';
        else if (body == "gt")
            ch = U'>';
        else if (body == "amp")
            ch = U'&';
        else if (body == "quot")
            ch = U'"';
        else if (body == "apos")
            ch = U'\'';
        else if (body.size() >= 2 && body[0] == '#') {
            // "&#65;" and "&#x41;" both give "A". The size test above guarantees a first character
            // to look at.
            auto digits = body.substr(1);
            int base = 10;
            if (digits.front() == 'x' || digits.front() == 'X') {
                base = 16;
                digits.remove_prefix(1);
            }
            const auto v = base == 16 ? kestrum_sys::text::hex_number(digits, 0x10FFFF)
                                      : kestrum_sys::text::decimal(digits, 0x10FFFF);
            // Surrogates are not characters and have no valid UTF-8 form, so references to them
            // stay as written.
            if (v && !(*v >= 0xD800 && *v <= 0xDFFF)) ch = static_cast<char32_t>(*v);
        }
        // Only the "&" is copied, and reading goes on right after it, because a valid reference
        // may start before the semicolon: "&x&lt;" becomes "&x<".
        if (!ch) {
            out += c;
            ++i;
            continue;
        }
        uni::append(out, *ch);
        i = semi + 1;
    }
    return out;
}

std::string unpercent(std::string_view text) {
    // The decoded bytes need not be valid UTF-8, as "%FF" shows, so they are passed through
    // lenient afterwards.
    return uni::lenient(*kestrum_sys::text::percent_decode(text, kestrum_sys::text::Percent::lenient));
}

}  // namespace kestrum_scan::playlist::xml
