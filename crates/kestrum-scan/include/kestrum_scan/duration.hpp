#pragma once
// Play length of one audio or video file in whole seconds, from container headers alone.
// An unknown, damaged or truncated file has no length; 0 is a valid length.
#include <cstdint>
#include <filesystem>
#include <optional>

#include "kestrum_scan/tags.hpp"

namespace kestrum_scan::duration {

// Picks the measurement by the window's first bytes (Matroska, Ogg, WAV, AVI, FLAC, MP4, else
// MPEG audio).
std::optional<std::uint32_t> from(const tags::Src& src);
// Vorbis, Opus or FLAC in Ogg: the last page's granule position over the stream's rate.
std::optional<std::uint32_t> ogg(const tags::Src& src);
// RIFF/WAVE: the data chunk's bytes over the format's byte rate.
std::optional<std::uint32_t> wav(const tags::Src& src);
// RIFF/AVI: the main header's frame duration times its frame count.
std::optional<std::uint32_t> avi(const tags::Src& src);
// Native FLAC: STREAMINFO's total samples over its rate.
std::optional<std::uint32_t> flac(const tags::Src& src);
// MP4 family: mvhd's duration over its time scale.
std::optional<std::uint32_t> mp4(const tags::Src& src);
// MPEG audio Layer III: the Xing/Info frame count, else the bytes at the first frame's bit rate.
std::optional<std::uint32_t> mpeg(const tags::Src& src);
// from() over the whole file at path.
std::optional<std::uint32_t> seconds(const std::filesystem::path& path);

// n / d rounded half up; nothing when d is 0 or the quotient does not fit in 32 bits.
std::optional<std::uint32_t> round_div(std::uint64_t n, std::uint64_t d);

}  // namespace kestrum_scan::duration
