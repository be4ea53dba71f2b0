/*
 * Turns a Row into one TAB-separated line and back. Both directions run over the same columns
 * table, whose entries pair a writer with a reader, so the order of that table is the file format.
 * Text is escaped on the way out, which lets the reader split on raw TABs before it decodes any
 * field. A field that fails to decode fails the line.
 */
#include "kestrum_scan/index_row.hpp"

#include <array>
#include <limits>
#include <type_traits>

#include "kestrum_sys/text.hpp"

namespace kestrum_scan::index_row {

// Leaves no raw TAB, line feed or carriage return in a field. The backslash is doubled so that a
// literal backslash followed by t is not read back as a TAB.
std::string esc(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::optional<std::string> unesc(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        // A lone backslash at the end has nothing to escape, so the field is refused, as is an
        // unknown escape letter below.
        if (++i == text.size()) return std::nullopt;
        switch (text[i]) {
            case '\\':
                out += '\\';
                break;
            case 't':
                out += '\t';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            default:
                return std::nullopt;
        }
    }
    return out;
}

namespace {

// One field of a row line: how it is written from the row and read back into it. The path
// heads the line but is not part of the row, so the columns see it beside the row.
struct Column {
    // Appends the field to out, without a separator.
    void (*put)(std::string& out, std::string_view path, const Row& r);
    // Returns false if the field is malformed; the caller then drops the line.
    bool (*get)(std::string_view field, std::string& path, Row& r);
};

// Decimal digits with one optional leading "+" (and "-" for the signed gains); nothing else.
template <class T>
std::optional<T> parse(std::string_view s) {
    std::optional<T> out;
    if constexpr (std::is_signed_v<T>) {
        // The limits come from T, so the range is bounded before the cast narrows the value.
        if (auto v = kestrum_sys::text::signed_decimal(s, std::numeric_limits<T>::min(), std::numeric_limits<T>::max()))
            out = static_cast<T>(*v);
    } else if (auto v = kestrum_sys::text::decimal(s, std::numeric_limits<T>::max())) {
        out = static_cast<T>(*v);
    }
    return out;
}

// M is a template argument, not a capture, so the lambdas convert to plain function pointers and
// the table can be constexpr.
template <auto M>
constexpr Column text() {
    return {[](std::string& out, std::string_view, const Row& r) { out += esc(r.*M); },
            [](std::string_view f, std::string&, Row& r) {
                auto t = unesc(f);
                if (t) r.*M = std::move(*t);
                return t.has_value();
            }};
}

// An absent value is an empty field; a present one must parse.
template <auto M>
constexpr Column optional_number() {
    return {[](std::string& out, std::string_view, const Row& r) {
                if (r.*M) out += std::to_string(*(r.*M));
            },
            [](std::string_view f, std::string&, Row& r) {
                // Leaves the member untouched; it is absent because read_line starts from a fresh
                // Row.
                if (f.empty()) return true;
                // The number type comes from the member's optional, so the accepted range follows
                // the field's declaration.
                r.*M = parse<typename std::remove_reference_t<decltype(r.*M)>::value_type>(f);
                return (r.*M).has_value();
            }};
}

// Accepts exactly 0 or 1; an empty field is an error here, unlike in optional_number.
template <auto M>
constexpr Column flag() {
    return {[](std::string& out, std::string_view, const Row& r) { out += r.*M ? '1' : '0'; },
            [](std::string_view f, std::string&, Row& r) {
                if (f != "0" && f != "1") return false;
                r.*M = f == "1";
                return true;
            }};
}

constexpr Column path_column{[](std::string& out, std::string_view path, const Row&) { out += esc(path); },
                             [](std::string_view f, std::string& path, Row&) {
                                 auto t = unesc(f);
                                 if (t) path = std::move(*t);
                                 return t.has_value();
                             }};

// The size is required, since fill and stale compare it with the file on disk.
constexpr Column size_column{[](std::string& out, std::string_view, const Row& r) { out += std::to_string(r.size); },
                             [](std::string_view f, std::string&, Row& r) {
                                 auto v = parse<std::uint64_t>(f);
                                 if (v) r.size = *v;
                                 return v.has_value();
                             }};

// The columns of cache/index.tsv in file order; the header's count is their number.
constexpr std::array<Column, 12> columns = {
    path_column,
    size_column,
    optional_number<&Row::secs>(),
    optional_number<&Row::track>(),
    flag<&Row::cover_in_tags>(),
    flag<&Row::lyrics_in_tags>(),
    text<&Row::artist>(),
    text<&Row::album>(),
    text<&Row::title>(),
    optional_number<&Row::disc>(),
    optional_number<&Row::track_gain>(),
    optional_number<&Row::album_gain>(),
};

}  // namespace

// Adds no line feed; the caller does. A row for music/a.mp3 with size 10, 60 seconds and no track
// starts with the path, 10, 60 and an empty field, followed by the two flags.
std::string Row::line(std::string_view path) const {
    std::string out;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (i) out += '\t';
        columns[i].put(out, path, *this);
    }
    return out;
}

// Requires exactly one TAB fewer than there are columns, 11 for 12. With too few, an earlier field
// finds no TAB; with too many, the last field finds one. Either way the line is refused.
std::optional<std::pair<std::string, Row>> read_line(std::string_view line) {
    std::pair<std::string, Row> out;
    std::size_t start = 0;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const auto tab = line.find('\t', start);
        const bool last = i + 1 == columns.size();
        // The last field ends the line; every other one ends at a TAB.
        if (last != (tab == std::string_view::npos)) return std::nullopt;
        if (!columns[i].get(line.substr(start, last ? std::string_view::npos : tab - start), out.first, out.second))
            return std::nullopt;
        // After the last field tab is npos and this wraps to 0, but the loop ends before start is
        // used again.
        start = tab + 1;
    }
    return out;
}

}  // namespace kestrum_scan::index_row
