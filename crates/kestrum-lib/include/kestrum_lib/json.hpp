#pragma once
// The JSON writer: compact output appended to a caller's buffer, members in the order written.
// JSON is only ever written here, never parsed. Strings are escaped so that the text is also
// safe inside an HTML script element ("<", U+2028 and U+2029 escaped).
#include <concepts>
#include <cstdint>
#include <type_traits>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "kestrum_scan/chapters.hpp"

namespace kestrum_lib::json {

// Appends one JSON string. Invalid UTF-8 in the text is written as U+FFFD.
void string(std::string& buf, std::string_view text);

// Plain decimal numbers, as every caller writes them.
void number(std::string& buf, std::uint64_t v);
void number(std::string& buf, std::int64_t v);
template <std::integral T>
requires(!std::same_as<T, bool> && !std::same_as<T, std::uint64_t> &&
         !std::same_as<T, std::int64_t>) void number(std::string& buf, T v) {
    if constexpr (std::is_signed_v<T>)
        number(buf, static_cast<std::int64_t>(v));
    else
        number(buf, static_cast<std::uint64_t>(v));
}

// The writer of one object, open from construction ("{") to end() ("}").
class Obj {
public:
    explicit Obj(std::string& buf);

    // Separator, name and ":"; the caller writes the value into the returned buffer.
    std::string& key(std::string_view name);
    Obj& str(std::string_view name, std::string_view text);
    // The string, or null when absent.
    Obj& opt_str(std::string_view name, std::optional<std::string_view> text);
    // Bytes the caller guarantees to be valid JSON, copied unchanged.
    Obj& raw(std::string_view name, std::string_view json);
    template <std::integral T>
    requires(!std::same_as<T, bool>) Obj& num(std::string_view name, T v) {
        number(key(name), v);
        return *this;
    }
    // The number, or null when absent.
    template <std::integral T>
    requires(!std::same_as<T, bool>) Obj& opt_num(std::string_view name, const std::optional<T>& v) {
        auto& b = key(name);
        if (v)
            number(b, *v);
        else
            b += "null";
        return *this;
    }
    Obj& boolean(std::string_view name, bool v);

    // An array member; `write(buf, element)` writes each element straight into the buffer.
    template <class Seq, class Write>
    Obj& arr(std::string_view name, const Seq& seq, Write&& write) {
        std::string& b = key(name);
        b += '[';
        bool first = true;
        for (const auto& e : seq) {
            if (!first) b += ',';
            first = false;
            write(b, e);
        }
        b += ']';
        return *this;
    }

    void end();

private:
    std::string* buf_;
    bool first_ = true;
};

// The chapter list as a JSON array of {"t":seconds,"n":title}, seconds with three decimals;
// none for fewer than two chapters.
std::optional<std::string> chapters(std::span<const kestrum_scan::chapters::Chapter> list);

}  // namespace kestrum_lib::json
