/*
 * Builds the search and cover addresses and picks a release group id out of the search answer. A
 * name is escaped twice on its way into the address, first for the query syntax and then for the
 * URL. The id that best() returns has passed is_mbid(), which lets cover_url() insert it
 * unencoded. The address functions take the environment's values unchecked, so check_bases() has
 * to succeed before they are used.
 */
#include "kestrum_enrich/mb.hpp"

#include <cstdint>
#include <cstring>
#include <vector>

#include "kestrum_sys/env.hpp"
#include "kestrum_sys/text.hpp"

namespace kestrum_enrich::mb {

namespace {

constexpr const char* service_var = "KQ_MB_BASE";
constexpr const char* archive_var = "KQ_CAA_BASE";

std::string base_from(const char* var, std::string_view fallback) {
    std::string base(kestrum_sys::env::get(var).value_or(std::string(fallback)));
    while (base.size() > 8 && base.back() == '/') base.pop_back();
    return base;
}

// Why the value cannot serve as a base address, or nothing when it can.
std::optional<std::string_view> unusable(std::string_view v) {
    if (!v.starts_with("https://")) return "it does not begin with https://";
    auto rest = v.substr(8);
    if (rest.empty() || rest.front() == '/') return "it names no host after https://";
    // A "?" or "#" would turn the path appended later into part of a query or fragment. The
    // unsigned type keeps bytes from 0x80 up from counting as control characters.
    for (unsigned char c : rest)
        if (c <= 0x20 || c == 0x7f || c == '?' || c == '#') return "it holds a blank, a control character, ? or #";
    return std::nullopt;
}

// Unreserved bytes stay; every other byte becomes %XX with upper-case digits.
std::string percent_encode(std::string_view text) {
    std::string out;
    // Room for the worst case, in which each byte becomes three.
    out.reserve(text.size() * 3);
    for (unsigned char c : text) {
        bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '_' || c == '.' || c == '~';
        if (keep) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kestrum_sys::text::hex_digit(c >> 4, true);
            // The whole byte is passed, so hex_digit must use its low four bits only; the byte
            // 0xC3 is to give "%C3".
            out += kestrum_sys::text::hex_digit(c, true);
        }
    }
    return out;
}

bool lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

bool json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::size_t skip_space(std::string_view text, std::size_t at) {
    while (at < text.size() && json_space(text[at])) ++at;
    return at;
}

// Where the value of the first member named `key` (with its quotes) begins: after the
// colon and any JSON white space around it, as a pretty-printed answer has them.
std::optional<std::size_t> value_of(std::string_view text, std::string_view key) {
    // A match without a colon after it is a string value, not a member name, so the search goes
    // on: in {"type":"id","id":"x"} the second match counts. Nesting is not tracked, so a member
    // at any depth can match.
    for (auto at = text.find(key); at != std::string_view::npos; at = text.find(key, at + 1)) {
        std::size_t colon = skip_space(text, at + key.size());
        // The result may equal text.size() when nothing follows the colon; callers must check
        // before indexing.
        if (colon < text.size() && text[colon] == ':') return skip_space(text, colon + 1);
    }
    return std::nullopt;
}

}  // namespace

std::string service_base() { return base_from(service_var, "https://musicbrainz.org"); }
std::string archive_base() { return base_from(archive_var, "https://coverartarchive.org"); }

std::expected<void, std::string> check_bases() {
    for (const char* var : {service_var, archive_var}) {
        auto v = kestrum_sys::env::get(var);
        // An unset variable means the built-in address, which needs no check.
        if (!v) continue;
        if (auto why = unusable(*v))
            return std::unexpected(std::string(var) + "=" + kestrum_sys::text::visible(*v) +
                                   " is unusable: " + std::string(*why) + "; unset it to use the public service");
    }
    return {};
}

std::string lucene(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        // strchr also finds the terminating zero of its list, so a zero byte is excluded first.
        // "AC/DC" becomes "AC\/DC".
        if (c != '\0' && std::strchr("+-&|!(){}[]^\"~*?:\\/", c) != nullptr) out += '\\';
        out += c;
    }
    return out;
}

std::string query_url(std::string_view artist, std::string_view album) {
    // Both names stand in quotes as phrases; lucene() keeps a quote inside a name from ending its
    // phrase early. Encoding comes afterwards and covers the added backslashes as well.
    std::string q = "releasegroup:\"" + lucene(album) + "\" AND artist:\"" + lucene(artist) + "\"";
    return service_base() + "/ws/2/release-group/?query=" + percent_encode(q) + "&fmt=json&limit=1";
}

std::optional<std::string> best(std::string_view answer) {
    constexpr std::string_view key = "\"release-groups\"";
    auto at = answer.find(key);
    if (at == std::string_view::npos) return std::nullopt;
    // Members ahead of the list, which may have an id of their own, are left out of the search.
    std::string_view rest = answer.substr(at + key.size());

    auto i = value_of(rest, "\"id\"");
    if (!i || *i >= rest.size() || rest[*i] != '"') return std::nullopt;
    std::string_view id = rest.substr(*i + 1);
    // Without a closing quote the id runs to the end of the answer, and is_mbid() then refuses it.
    id = id.substr(0, id.find('"'));

    // The score is searched from the list's start too, not after the id.
    auto s = value_of(rest, "\"score\"");
    if (!s) return std::nullopt;
    std::string_view digits = rest.substr(*s);
    std::size_t n = 0;
    while (n < digits.size() && digits[n] >= '0' && digits[n] <= '9') ++n;
    // Only a bare number is read: a score in quotes or with a minus sign has no leading digit and
    // gives no result.
    if (n == 0) return std::nullopt;
    const auto score = kestrum_sys::text::decimal(digits.substr(0, n), UINT32_MAX, kestrum_sys::text::Plus::refused);
    if (!score) return std::nullopt;

    // A score of 90 passes and 89 does not.
    if (*score < 90 || !is_mbid(id)) return std::nullopt;
    return std::string(id);
}

// Counts the hexadecimal digits since the last hyphen and compares them with the group's length at
// each hyphen. A fifth hyphen is refused before part can grow past the table's end.
bool is_mbid(std::string_view text) {
    static constexpr std::size_t lengths[] = {8, 4, 4, 4, 12};
    std::size_t part = 0, run = 0;
    for (char c : text) {
        if (c == '-') {
            if (part >= 4 || run != lengths[part]) return false;
            ++part;
            run = 0;
        } else if (lower_hex(c)) {
            ++run;
        } else {
            return false;
        }
    }
    // No hyphen follows the last group, so its length is checked here; an empty text fails because
    // part is still 0.
    return part == 4 && run == lengths[4];
}

std::string cover_url(std::string_view id) {
    return archive_base() + "/release-group/" + std::string(id) + "/front-500";
}

}  // namespace kestrum_enrich::mb
