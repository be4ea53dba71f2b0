/*
 * Checks the texts and folders that start a new source: the settings file for a preset and label,
 * the readme, and the media folders that hold them. Creating a source accepts a folder that is
 * absent or empty and refuses one with entries, one that is itself a mounted volume, and an
 * unknown preset. Errors come back as text, and the tests compare it literally where it does not
 * depend on the system.
 */
#include "kestrum_manager/prepare/preset.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "kestrum_sys/fs.hpp"
#include "mounts.hpp"
#include "sticks.hpp"

using namespace kestrum_manager;
namespace stdfs = std::filesystem;

namespace {

// A file that cannot be read gives a marker text, so a failed comparison shows that it was absent.
class Preset : public sticks::Temp {
protected:
    std::string read(const stdfs::path& p) { return kestrum_sys::fs::read_file(p).value_or("<missing>"); }
};

}  // namespace

TEST_F(Preset, SettingsText) {
    EXPECT_EQ(preset::toml("general", "Car"),
              "# kestrum stick settings (general preset)\n"
              "name = \"My media\"\n"
              "label = \"Car\"\n"
              "style = \"general\"\n"
              "# online covers: off until you allow it for this stick\n"
              "enrichment = false\n"
              "# highlight colour, #rgb or #rrggbb only (style default when unset)\n"
              "# [ui]\n"
              "# accent = \"#e0115f\"\n");
    auto q = preset::toml("quarrow-lintmoss", "a_B-9");
    ASSERT_TRUE(q);
    EXPECT_NE(q->find("name = \"Quarrow Lintmoss\"\nlabel = \"a_B-9\"\nstyle = \"quarrow-lintmoss\"\n"),
              std::string::npos);
}

TEST_F(Preset, RefusesUnknownPresetsAndBadLabels) {
    EXPECT_EQ(preset::toml("General", "Car").error(), "unknown preset \"General\"; pick general or quarrow-lintmoss");
    EXPECT_EQ(preset::toml("a\"b\\", "Car").error(), "unknown preset \"a\\\"b\\\\\"; pick general or quarrow-lintmoss");
    // Letters means ASCII letters: the accented one is two bytes outside that range. An empty
    // label and a trailing line break are refused too.
    for (const char* bad : {"", "my car", "car.1", "a/b", "caf\xC3\xA9", "x\n"})
        EXPECT_EQ(preset::toml("general", bad).error(), "label: letters, digits, - and _ only") << bad;
}

TEST_F(Preset, ReadmeListsTheSectionsAligned) {
    auto r = preset::readme();
    EXPECT_TRUE(
        r.starts_with("Put media here, then run `kestrum-manager plan <this folder> <stick>`.\n"
                      "music/<artist>/<album>/<01 title>.mp3  (cover.jpg next to the tracks)\n"));
    EXPECT_NE(r.find("\n\nFiles the library reads (any case):\n"
                     "music:  mp3 flac ogg oga opus m4a m4b wav aac mka weba\n"
                     "video:  mp4 mkv webm mov avi m4v\n"
                     "images: jpg jpeg png webp gif avif\n"
                     "docs:   pdf txt md epub\n"
                     "Next to a track:"),
              std::string::npos);
    EXPECT_TRUE(r.ends_with("anywhere under music/ or video/. Anything else is ignored.\n"));
}

// The folder and both of its parents are absent at the start, and the files must hold exactly what
// readme and toml return.
TEST_F(Preset, CreatesAMissingFolderWithItsParents) {
    auto src = root / "a" / "b" / "src";
    ASSERT_TRUE(preset::create(src, "general", "Car", {}));
    for (const char* s : {"music", "video", "images", "docs"}) EXPECT_TRUE(stdfs::is_directory(src / "media" / s));
    EXPECT_EQ(read(src / "media" / "README.txt"), preset::readme());
    EXPECT_EQ(read(src / "kestrum.toml"), *preset::toml("general", "Car"));
}

TEST_F(Preset, FillsAnEmptyFolderButRefusesAnyEntry) {
    auto empty = root / "empty";
    stdfs::create_directory(empty);
    EXPECT_TRUE(preset::create(empty, "general", "Car", {}));

    auto hidden = root / "hidden";
    stdfs::create_directory(hidden);
    // The unnamed stream creates an empty file and closes it at once. A hidden file without
    // content is enough to make the folder count as not empty.
    std::ofstream(hidden / ".x");
    auto canon = kestrum_sys::fs::to_utf8(*kestrum_sys::fs::canonical(hidden));
    EXPECT_EQ(preset::create(hidden, "general", "Car", {}).error(), canon + ": not empty; pick a new folder");
    EXPECT_FALSE(stdfs::exists(hidden / "kestrum.toml"));
    // This folder was filled by the first call, yet the error is about the preset: the preset is
    // checked before the folder's contents.
    EXPECT_EQ(preset::create(empty, "nope", "Car", {}).error(),
              "unknown preset \"nope\"; pick general or quarrow-lintmoss");
}

TEST_F(Preset, RefusesAMountRootButNotAFolderBelowIt) {
    auto stick = root / "stick";
    stdfs::create_directory(stick);
    auto canon = kestrum_sys::fs::to_utf8(*kestrum_sys::fs::canonical(stick));
    // The first entry does not exist and must not stop the check from reaching the second.
    std::vector<stdfs::path> mounts = {root / "gone", stick};
    EXPECT_EQ(preset::create(stick, "general", "Car", mounts).error(),
              canon + ": a mounted volume; label a stick by hand (KQ-09)");
    EXPECT_TRUE(stdfs::is_empty(stick));
    // Only the root of the volume is refused here; pack, by contrast, also refuses a source that
    // lies below a mount.
    EXPECT_TRUE(preset::create(stick / "new", "general", "Car", mounts));
}

TEST_F(Preset, WriteFailureNamesTheFolder) {
    // A regular file stands where a parent folder is needed, so the folder cannot be created. The
    // path in the error is the one passed in, not a canonical one.
    auto file = root / "file";
    std::ofstream(file) << "x";
    auto r = preset::create(file / "sub", "general", "Car", {});
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with(kestrum_sys::fs::to_utf8(file / "sub") + ": ")) << r.error();
}
