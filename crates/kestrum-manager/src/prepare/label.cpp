/*
 * Gives a blank stick its first kestrum.toml. blanks narrows the candidates to folders without
 * that file, and name accepts a stick only when it is among them, passes the system check and
 * matches the facts from the prober. These tests run before the single write, so a refusal by one
 * of them writes nothing.
 */
#include "kestrum_manager/prepare/label.hpp"

#include "kestrum_manager/prepare/preset.hpp"
#include "kestrum_manager/prepare/safety.hpp"
#include "kestrum_manager/prepare/space.hpp"
#include "kestrum_sys/fs.hpp"
#include "kestrum_sys/volume.hpp"

namespace kestrum_manager::label {

namespace sysfs = kestrum_sys::fs;

namespace imp::os {

std::optional<std::pair<std::string, std::uint64_t>> drive(const std::filesystem::path& path) {
    auto d = kestrum_sys::volume::drive(path);
    if (!d) return std::nullopt;
    return std::pair{d->type, d->total};
}

std::optional<std::uint64_t> size(const std::filesystem::path& path) {
    auto d = drive(path);
    if (!d) return std::nullopt;
    return d->second;
}

bool removable(const std::filesystem::path& path) {
    auto d = drive(path);
    return d && d->first == "Removable";
}

}  // namespace imp::os

// A path without drive data gives no size and removable as false, so name refuses it at the
// removable test.
fsinfo::Facts probe(const std::filesystem::path& root) {
    fsinfo::Facts f;
    f.size = imp::os::size(root);
    f.removable = imp::os::removable(root);
    return f;
}

// removable is fixed at false, so name refuses whatever is probed this way.
fsinfo::Facts folder_probe(const std::filesystem::path& folder) {
    return fsinfo::Facts{kestrum_sys::volume::total_bytes(folder), false};
}

std::optional<std::uint64_t> parse_total(std::string_view listing) { return space::imp::df_field(listing, 1); }

namespace {

// lstat looks at the entry itself, so even a dangling link called kestrum.toml keeps the folder
// from counting as blank.
bool blank(const std::filesystem::path& root) {
    auto meta = sysfs::stat(root);
    return meta && meta->type == sysfs::Type::dir && !sysfs::lstat(root / "kestrum.toml");
}

const char* by_hand = "name it by hand instead: copy a source's kestrum.toml to its root (README)";

}  // namespace

std::vector<std::filesystem::path> blanks(const std::vector<std::filesystem::path>& candidates) {
    std::vector<std::filesystem::path> out;
    for (const auto& c : candidates)
        if (blank(c)) out.push_back(c);
    return out;
}

std::expected<std::filesystem::path, std::string> name(const std::filesystem::path& stick, std::string_view label,
                                                       std::string_view preset, std::uint64_t listed_size,
                                                       const std::vector<std::filesystem::path>& candidates,
                                                       const fsinfo::Prober& prober) {
    auto text = preset::toml(preset, label);
    if (!text) return std::unexpected(text.error());

    // Both sides are made canonical before they are compared, so a link or a relative path to a
    // listed stick still matches.
    auto canon = sysfs::canonical(stick);
    if (!canon) return std::unexpected(sysfs::to_utf8(stick) + ": no such volume");

    bool listed = false;
    for (const auto& c : blanks(candidates)) {
        auto cc = sysfs::canonical(c);
        if (cc && *cc == *canon) listed = true;
    }
    if (!listed)
        return std::unexpected(sysfs::to_utf8(stick) +
                               ": not a listed stick without settings; Look again and type a listed path");

    if (auto sys = safety::not_system(*canon); !sys) return std::unexpected(sys.error());

    auto facts = prober(*canon);
    if (!facts.removable)
        return std::unexpected(sysfs::to_utf8(*canon) + ": the system does not report it as removable; " + by_hand);
    if (!facts.size) return std::unexpected(std::string("cannot read the volume's size; ") + by_hand);
    // The size from the listing is compared again, since another stick may have been mounted at
    // the same path in the meantime.
    if (*facts.size != listed_size)
        return std::unexpected(std::string("the volume changed size since it was listed; Look again"));

    auto file = *canon / "kestrum.toml";
    auto shown = sysfs::to_utf8(file);
    // create_new fails when the file exists, which covers one that appeared after blanks looked.
    auto f = sysfs::WFile::create_new(file);
    if (!f) return std::unexpected(shown + ": " + f.error() + " (an existing file is never replaced)");
    auto written = f->write(std::span<const char>(text->data(), text->size()));
    // Each step runs only if the one before worked, so written holds the first error; the sync
    // comes before the close because it needs the open file.
    if (written) written = f->sync();
    if (written) written = f->close();
    if (!written) return std::unexpected(shown + ": " + written.error());
    return file;
}

}  // namespace kestrum_manager::label
