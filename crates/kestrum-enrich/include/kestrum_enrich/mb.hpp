#pragma once
// The text side of one cover lookup: the MusicBrainz search address for an album, the scan
// of its JSON answer for the best release group, and the Cover Art Archive address of that
// group's front image.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace kestrum_enrich::mb {

// The HTTPS base of the MusicBrainz web service: KQ_MB_BASE when it is set, else the real
// service; never ends with "/". A set value is never replaced by the real service, so a
// mistyped one cannot send the user's names there: check_bases refuses it first.
std::string service_base();
// The HTTPS base of the Cover Art Archive: KQ_CAA_BASE when it is set, else the real archive;
// never ends with "/".
std::string archive_base();
// Nothing when KQ_MB_BASE and KQ_CAA_BASE are unset or usable ("https://", a host, no blank,
// control character, "?" or "#"); else the refusal naming the variable, its value and why.
std::expected<void, std::string> check_bases();

// The text with a backslash before each of the query syntax's special characters.
std::string lucene(std::string_view text);
// The search address asking for one release group of the album by the artist.
std::string query_url(std::string_view artist, std::string_view album);
// The id of the answer's first release group when its score is at least 90 and the id is
// well formed; found by plain text search, without a JSON parser.
std::optional<std::string> best(std::string_view answer);
// Whether the text is a MusicBrainz id: 8-4-4-4-12 lower-case hexadecimal digits.
bool is_mbid(std::string_view text);
// The address of the release group's front image at 500 pixels.
std::string cover_url(std::string_view id);

}  // namespace kestrum_enrich::mb
