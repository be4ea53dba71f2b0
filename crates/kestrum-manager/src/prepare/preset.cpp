/*
 * Builds the settings text for a chosen preset and lays out a new media folder around it. The
 * creating function first has the settings text made, which checks preset and label, then checks
 * the target folder, and only then writes: section folders, README, settings file. Nothing is kept
 * between calls, and a refusal at any step comes back as an error text.
 */
#include "kestrum_manager/prepare/preset.hpp"
#include "kestrum_manager/prepare/safety.hpp"

#include <array>

#include "kestrum_sys/fs.hpp"

namespace kestrum_manager::preset {

namespace sysfs = kestrum_sys::fs;

namespace {

// `preset` is the key a caller must match exactly; `name` and `style` go between quotes in the
// settings text without escaping, so neither may hold a quote or a backslash.
struct Row {
    std::string_view preset, name, style;
};

constexpr std::array<Row, 2> presets = {{
    {"general", "My media", "general"},
    {"quarrow-lintmoss", "Quarrow Lintmoss", "quarrow-lintmoss"},
}};

// The label is written unescaped too, so this ASCII-only test is what keeps quotes, backslashes
// and line feeds out of the file. "Kids-01" passes; "my stick" fails at the space, and an empty
// label is refused.
bool label_ok(std::string_view label) {
    if (label.empty()) return false;
    for (char c : label) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!ok) return false;
    }
    return true;
}

}  // namespace

std::expected<std::string, std::string> toml(std::string_view preset, std::string_view label) {
    const Row* row = nullptr;
    for (const auto& r : presets)
        if (r.preset == preset) row = &r;
    if (!row) return std::unexpected("unknown preset " + safety::quoted(preset) + "; pick general or quarrow-lintmoss");
    if (!label_ok(label)) return std::unexpected(std::string("label: letters, digits, - and _ only"));
    std::string t;
    t += "# kestrum stick settings (" + std::string(row->preset) + " preset)\n";
    t += "name = \"" + std::string(row->name) + "\"\n";
    t += "label = \"" + std::string(label) + "\"\n";
    t += "style = \"" + std::string(row->style) + "\"\n";
    t += "# online covers: off until you allow it for this stick\n";
    t += "enrichment = false\n";
    t += "# highlight colour, #rgb or #rrggbb only (style default when unset)\n";
    t += "# [ui]\n";
    t += "# accent = \"#e0115f\"\n";
    return t;
}

std::string readme() {
    std::string t =
        "Put media here, then run `kestrum-manager plan <this folder> <stick>`.\n"
        "music/<artist>/<album>/<01 title>.mp3  (cover.jpg next to the tracks)\n"
        "video/<artist>/<album>/<title>.mp4\n"
        "images/<any folders>/<picture>.jpg\n"
        "docs/<any folders>/<file>.pdf\n"
        "\n"
        "Files the library reads (any case):\n";
    const std::array<std::pair<std::string_view, std::string_view>, 4> sections = {{
        {"music", "mp3 flac ogg oga opus m4a m4b wav aac mka weba"},
        {"video", "mp4 mkv webm mov avi m4v"},
        {"images", "jpg jpeg png webp gif avif"},
        {"docs", "pdf txt md epub"},
    }};
    for (const auto& [section, exts] : sections) {
        std::string head = std::string(section) + ":";
        // Pads to the width of "images:", the longest heading: "docs:" gains two spaces. A longer
        // section name would be cut at seven characters.
        head.resize(7, ' ');
        t += head + " " + std::string(exts) + "\n";
    }
    t += "Next to a track: <same name>.lrc (lyrics). Next to a video: <same name>.srt or .vtt\n"
         "(subtitles; <name>.en.srt for a language). Playlists (.m3u .m3u8 .pls .xspf .wpl .zpl .asx)\n"
         "anywhere under music/ or video/. Anything else is ignored.\n";
    return t;
}

std::expected<void, std::string> create(const std::filesystem::path& dir, std::string_view preset,
                                        std::string_view label, const std::vector<std::filesystem::path>& mounts) {
    // Made before the disk is touched, so a wrong preset or label leaves no folder behind.
    auto settings = toml(preset, label);
    if (!settings) return std::unexpected(settings.error());

    // A link, dangling or not, would have the folders made wherever it points.
    if (auto own = sysfs::lstat(dir); own && own->type == sysfs::Type::link)
        return std::unexpected(sysfs::to_utf8(dir) + ": a link; give the folder itself");
    // An existing folder is accepted only when it is empty and is neither a system folder nor a
    // mount root. Both sides of the mount comparison are resolved, so another spelling of the same
    // path still matches.
    if (sysfs::stat(dir)) {
        auto canon = sysfs::resolve(dir);
        if (!canon) return std::unexpected(canon.error());
        if (auto ok = safety::not_system(*canon); !ok) return std::unexpected(ok.error());
        for (const auto& m : mounts) {
            auto root = sysfs::canonical(m);
            if (root && *root == *canon)
                return std::unexpected(sysfs::to_utf8(*canon) + ": a mounted volume; label a stick by hand (KQ-09)");
        }
        auto entries = sysfs::list_dir(dir);
        // A folder that cannot be listed is refused, not taken as empty.
        if (!entries) return std::unexpected(entries.error());
        if (!entries->empty()) return std::unexpected(sysfs::to_utf8(*canon) + ": not empty; pick a new folder");
    }

    auto failed = [&](const std::string& why) { return std::unexpected(sysfs::to_utf8(dir) + ": " + why); };
    for (const char* section : {"media/music", "media/video", "media/images", "media/docs"})
        if (auto made = sysfs::make_dirs(dir / section); !made) return failed(made.error());
    if (auto w = sysfs::write_whole(dir / "media" / "README.txt", readme()); !w) return failed(w.error());
    // Written last, so a failure earlier leaves no settings file; folders already made stay in
    // place.
    if (auto w = sysfs::write_whole(dir / "kestrum.toml", *settings); !w) return failed(w.error());
    return {};
}

}  // namespace kestrum_manager::preset
