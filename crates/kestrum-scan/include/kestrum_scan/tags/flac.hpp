#pragma once
// Vorbis comments and pictures of native FLAC files and of Ogg streams (Vorbis, Opus, FLAC in
// Ogg).
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "kestrum_scan/tags.hpp"

namespace kestrum_scan::tags::flac {

std::optional<Tags> read_flac(const Src& src);
std::optional<Tags> read_ogg(const Src& src);

// The comment list of the stream's second packet, without its codec prefix.
std::optional<Bytes> ogg_comments(const Src& src);
// Stores every KEY=value comment of a comment list through Tags::set.
void comments(std::string_view list, Tags& into);

// A picture carried in a METADATA_BLOCK_PICTURE comment.
struct Chosen {
    std::string mime;
    bool front = false;
    Bytes data;
};
// Updates the choice from the list's picture comments: the first front cover, else the first
// picture.
void each(std::string_view list, std::optional<Chosen>& choice);

// The cover of an Ogg stream, decoded out of its comment packet.
std::optional<std::pair<std::string, Bytes>> ogg_cover(const Src& src);

namespace ogg {
// A decoded FLAC picture block.
std::optional<Chosen> block(std::string_view bytes);
std::optional<Bytes> unbase64(std::string_view text);
std::optional<Chosen> cover(std::string_view list);
}  // namespace ogg

}  // namespace kestrum_scan::tags::flac
