#pragma once
// The verified copy of one file and the write of one stick. A copy lands under the final name
// plus ".kqpart", is synced, read back and compared by hash, and only then renamed over the
// final name; whatever fails leaves the final name untouched.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "kestrum_manager/prepare/plan.hpp"

namespace kestrum_manager::apply {

// An I/O error with its kind: Interrupted only for "cancelled"; Other for a verify failure and
// for every error the system reports (its own message is the text).
struct Error {
    enum class Kind { Interrupted, Other };
    Kind kind = Kind::Other;
    std::string text;
    bool operator==(const Error&) const = default;
};

inline constexpr std::size_t chunk_size = 1048576;
// Appended to a file's name while its new bytes are written; a leftover one marks an unfinished copy.
inline constexpr std::string_view temp_suffix = ".kqpart";

// Where the copy to dst is written before its rename: dst + ".kqpart", or, when that name would
// not fit (a name near 255 bytes or UTF-16 units), a shorter start of the name, "~" and eight
// hexadecimal digits of its hash, then ".kqpart". Either way the plan finds it as partial.
std::filesystem::path temp_path(const std::filesystem::path& dst);

// Called after each non-empty chunk has been written with its byte count; false stops the copy.
using ChunkFn = std::function<bool(std::uint64_t)>;

// How a verified copy takes its final name: over whatever is there, or only when the name is
// still free (the import's promise never to overwrite).
enum class Finish { replace, keep };
// The failure of a Finish::keep copy whose name something else took meanwhile.
inline constexpr const char* appeared = "appeared during the import; left as it is";

// What a plan saw of a source file: its size and, when known, its modification time.
struct Seen {
    std::uint64_t size = 0;
    std::optional<std::int64_t> mtime;
};
// The failure of a copy whose source no longer looks as the plan saw it.
inline constexpr const char* changed = "the source file changed since the plan (size or modification time); plan again";

// Copies src to dst through its temp_path in chunks of up to 1 MiB; the number of bytes
// copied, or the error that stopped it. The copy gets the source's execute bit where the
// destination's file system keeps one. With Finish::keep a name taken meanwhile fails the
// copy with "appeared during the import; left as it is" and the temporary file stays. With
// `seen`, a source that does not look so when opened, or changes while it is read, fails the
// copy with `changed`, and no more than its planned size is ever read.
std::expected<std::uint64_t, Error> copy_chunked(const std::filesystem::path& src, const std::filesystem::path& dst,
                                                 const ChunkFn& on_chunk, Finish finish = Finish::replace,
                                                 const std::optional<Seen>& seen = std::nullopt);
// copy_chunked that never stops on its own.
std::expected<std::uint64_t, Error> copy_one(const std::filesystem::path& src, const std::filesystem::path& dst);

// The result of writing one stick.
struct Outcome {
    std::vector<std::pair<std::string, std::string>> failures;  // (rel, error text), in the order tried
    std::uint64_t files = 0;                                    // copied and verified
    std::uint64_t bytes = 0;                                    // sum of the verified copies' sizes
    bool cancelled = false;                                     // the progress callback stopped it
    bool operator==(const Outcome&) const = default;
};

// What a stick writer reports: the start of a file (its rel) or a chunk written (its bytes).
struct FileStart {
    std::string rel;
};
struct Chunk {
    std::uint64_t bytes = 0;
};
using Event = std::variant<FileStart, Chunk>;

// Called from every stick's thread at once with the stick's path and one event; it must do
// its own locking. False stops that stick.
using Progress = std::function<bool(const std::filesystem::path& stick, const Event& ev)>;

// Writes the plan's add items, then its replace items, each in source order, from the source
// onto the approved stick. Runs on the calling thread. A path component below the stick root
// that is a link or junction fails that file: a write never leaves the stick through a link.
Outcome apply_with(const std::filesystem::path& source, const std::filesystem::path& stick, const plan::Plan& plan,
                   const Progress& progress);

// The first component of rel below root that is a link or junction, as the text that fails
// the file; nothing when every existing component is a plain folder or file.
std::optional<std::string> link_on_the_way(const std::filesystem::path& root, const std::string& rel);

}  // namespace kestrum_manager::apply
