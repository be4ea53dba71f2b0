/*
 * Turns cue sheet text into chapters and finds the sheet that lies next to a media file. beside
 * lists the media file's folder, ranks the names that matches accepts, reads the first usable one,
 * decodes it and hands the text to parse. parse goes through the lines once, and the latest FILE
 * and TRACK seen are the state that later lines apply to. Tracks are filtered into chapters after
 * the last line, because the number of distinct files is known only then.
 */
#include "kestrum_scan/chapters/cue.hpp"

#include <algorithm>

#include "kestrum_sys/fs.hpp"
#include "kestrum_sys/relpath.hpp"
#include "kestrum_sys/text.hpp"
#include "kestrum_sys/unicode.hpp"

#include "tags/bytes.hpp"

namespace kestrum_scan::chapters {

namespace uni = kestrum_sys::unicode;

namespace {

using tags::bytes::ascii_upper;

// A missing closing quote makes find return npos, so the rest of the text is kept. Text after the
// closing quote is dropped.
std::string_view unquote(std::string_view v) {
    if (!v.starts_with('"')) return v;
    v.remove_prefix(1);
    return v.substr(0, v.find('"'));
}

std::optional<std::uint64_t> number(std::string_view s) { return kestrum_sys::text::decimal(uni::trim(s)); }

// "mm:ss:ff" of an INDEX line, 75 frames a second.
std::optional<std::uint64_t> cue_time(std::string_view s) {
    std::vector<std::string_view> parts;
    while (true) {
        const auto c = s.find(':');
        parts.push_back(s.substr(0, c));
        // Stops at a fourth part, which is enough to fail the count test below, so a long run of
        // colons costs nothing more.
        if (c == std::string_view::npos || parts.size() > 3) break;
        s.remove_prefix(c + 1);
    }
    if (parts.size() != 3) return std::nullopt;
    auto m = number(parts[0]), sec = number(parts[1]), f = number(parts[2]);
    // The cap on minutes also keeps the sum below far from overflowing 64 bits.
    if (!m || !sec || !f || *m > 99999 || *sec > 59 || *f > 74) return std::nullopt;
    // 03:20:45 gives 200 * 1000 + 45 * 1000 / 75 = 200600 ms. Multiplying before dividing keeps
    // the part of a second; frame 1 rounds down to 13 ms.
    return (*m * 60 + *sec) * 1000 + *f * 1000 / 75;
}

std::string file_name(std::string_view value) {
    std::string_view name;
    if (value.starts_with('"')) {
        name = unquote(value);
    } else {
        // The usual unquoted form is "FILE name TYPE": the last word is the file type.
        name = value;
        // Goes back to the last blank, so a name may hold spaces itself: My Album.wav WAVE gives
        // My Album.wav. A value without a blank stays whole.
        for (std::size_t i = name.size(); i > 0; --i) {
            if (name[i - 1] == ' ' || name[i - 1] == '\t') {
                name = uni::trim(name.substr(0, i - 1));
                break;
            }
        }
        if (name.empty()) name = value;
    }
    // Both separators count on every platform, so C:\rip\a.wav becomes a.wav and can be compared
    // with a bare media name.
    const auto slash = name.find_last_of("/\\");
    if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
    return std::string(name);
}

}  // namespace

namespace cue {

// Unknown or malformed lines are skipped, so the result may be empty but parsing never fails.
// media_name matters only when the sheet names two or more distinct files.
std::vector<Chapter> parse(std::string_view text, std::string_view media_name) {
    std::vector<Track> tracks;
    std::vector<std::string> files;
    std::string current_file, sheet_performer;

    while (!text.empty()) {
        const auto lf = text.find('\n');
        std::string_view line = text.substr(0, lf);
        text.remove_prefix(lf == std::string_view::npos ? text.size() : lf + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        line = uni::trim(line);
        if (line.empty()) continue;

        std::string_view word = line, value;
        // Steps by whole characters, so Unicode white space separates the keyword too. A line that
        // is one word leaves value empty.
        for (std::size_t i = 0; i < line.size();) {
            const auto st = uni::step(line, i);
            if (uni::is_white_space(st.c)) {
                word = line.substr(0, i);
                value = uni::trim(line.substr(i + st.len));
                break;
            }
            i += st.len;
        }
        const std::string key = ascii_upper(word);

        if (key == "FILE") {
            current_file = file_name(value);
            files.push_back(current_file);
        } else if (key == "TRACK") {
            // The track takes a copy of the file name in force, so a later FILE line does not
            // change it.
            tracks.push_back({std::nullopt, current_file, "", ""});
        } else if (key == "TITLE") {
            // A TITLE ahead of the first TRACK names the whole sheet and is not used.
            if (!tracks.empty()) tracks.back().title = std::string(unquote(value));
        } else if (key == "PERFORMER") {
            if (tracks.empty())
                sheet_performer = std::string(unquote(value));
            else
                tracks.back().performer = std::string(unquote(value));
        } else if (key == "INDEX") {
            // INDEX 01 is where the track proper begins, so INDEX 00 is passed over. The first
            // time that parses stays; a bad one leaves start unset for a later line.
            if (tracks.empty() || !value.starts_with("01") || tracks.back().start) continue;
            if (auto t = cue_time(uni::trim(value.substr(2)))) tracks.back().start = t;
        }
    }

    // unique removes only neighbours that are equal, hence the sort. A sheet that repeats the same
    // FILE still counts as having one file.
    std::sort(files.begin(), files.end());
    files.erase(std::unique(files.begin(), files.end()), files.end());
    const bool one_file = files.size() < 2;

    std::vector<Chapter> out;
    for (auto& t : tracks) {
        // Index times count from the start of their own file, so tracks of another file would give
        // wrong positions here. With a single FILE its name is not compared, which lets a sheet
        // work after the media file was renamed.
        if (!one_file && !kestrum_sys::unicode::ascii_iequal(t.file, media_name)) continue;
        if (!t.start) continue;
        std::string title = t.title;
        // The performer is put in front only when it differs from that of the sheet, giving "Guest
        // - Song" on a compilation and plain "Song" elsewhere. An untitled track stays untitled.
        if (!t.performer.empty() && t.performer != sheet_performer && !t.title.empty())
            title = t.performer + " - " + t.title;
        out.push_back({std::move(title), *t.start});
    }
    return out;
}

// Case is ignored. For Album.flac both album.flac.cue and Album.CUE match.
bool matches(std::string_view cue_name, std::string_view media_name) {
    const std::string c = uni::lower(cue_name), m = uni::lower(media_name);
    if (!c.ends_with(".cue")) return false;
    return c == m + ".cue" || c == std::string(kestrum_sys::relpath::drop_extension(m)) + ".cue";
}

namespace {

// At most sheet_cap bytes of the sheet, read through a handle whose final path lies in
// `folder` when confined.
std::optional<std::string> sheet_bytes(const std::filesystem::path& p, const std::filesystem::path& folder,
                                       bool confined) {
    namespace fs = kestrum_sys::fs;
    if (!confined) return fs::read_head(p, sheet_cap);
    auto f = fs::File::open_read(p);
    if (!f) return std::nullopt;
    // The path and type are asked of the open handle, not of p, so they describe the file that is
    // then read even if the name was pointed elsewhere after the listing.
    auto where = f->final_path();
    auto st = fs::stamp(*f);
    if (!where || where->parent_path() != folder || !st || st->type != fs::Type::file) return std::nullopt;
    return fs::read_start(*f, st->size, sheet_cap);
}

}  // namespace

std::optional<std::vector<Chapter>> beside(const std::filesystem::path& media, bool confined) {
    namespace fs = kestrum_sys::fs;
    if (!media.has_filename() || !media.has_parent_path()) return std::nullopt;
    const std::string name = fs::to_utf8(media.filename());
    if (name.find("\xEF\xBF\xBD") != std::string::npos) {
        // to_utf8 marks names that are not valid Unicode with U+FFFD; a real U+FFFD is
        // rare enough that such a name goes without a sheet either way.
        return std::nullopt;
    }
    auto list = fs::list_dir(media.parent_path());
    if (!list) return std::nullopt;

    // The full-name form (Album.flac.cue) names one file only, so it goes first; then byte
    // order, so the choice does not depend on how the file system lists the folder.
    struct Candidate {
        int form;
        // Points into the listing, which must stay alive and unchanged while candidates are in
        // use.
        const fs::DirEntry* entry;
    };
    std::vector<Candidate> found;
    const std::string lower_full = uni::lower(name) + ".cue";
    for (const auto& e : *list) {
        // Links are not followed, as in the walk of the media folder.
        if (e.type == fs::Type::link) continue;
        // A name not marked valid becomes empty, which matches refuses.
        const std::string entry_name = e.name_valid ? e.name : std::string();
        if (!matches(entry_name, name)) continue;
        found.push_back({uni::lower(entry_name) == lower_full ? 0 : 1, &e});
    }
    std::sort(found.begin(), found.end(), [](const Candidate& a, const Candidate& b) {
        if (a.form != b.form) return a.form < b.form;
        return a.entry->name < b.entry->name;
    });
    for (const auto& c : found) {
        auto meta = fs::stat(c.entry->path);
        // An unsuitable candidate is passed over for the next one, whereas a failed read further
        // down ends the search.
        if (!meta || meta->type != fs::Type::file || meta->size > sheet_cap) continue;
        // The size was checked above; the read is capped too, in case the file grew since.
        auto bytes = sheet_bytes(c.entry->path, media.parent_path(), confined);
        if (!bytes) return std::nullopt;
        std::string_view b = *bytes;
        // Left in place, the byte order mark would stick to the first keyword and that line would
        // not be recognised.
        if (b.starts_with("\xEF\xBB\xBF")) b.remove_prefix(3);
        std::string text;
        if (uni::is_valid(b)) {
            text = std::string(b);
        } else {
            // Reads the sheet as Latin-1, where each byte is its own code point: 0xE9 becomes
            // U+00E9. Without the cast, bytes above 0x7F would turn negative where char is signed.
            for (char ch : b) uni::append(text, static_cast<unsigned char>(ch));
        }
        // The first sheet read decides, even if it yields no chapters.
        return parse(text, name);
    }
    return std::nullopt;
}

}  // namespace cue

}  // namespace kestrum_scan::chapters
