#include "kestrum_http/form.hpp"

#include "kestrum_http/http.hpp"
#include "kestrum_sys/unicode.hpp"

namespace kestrum_http::form {

namespace {
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
}  // namespace

std::string decode(std::string_view text) {
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '%' && text.size() - i > 2) {
            int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                bytes += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        bytes += c == '+' ? ' ' : c;
    }
    return kestrum_sys::unicode::lenient(bytes);
}

std::vector<std::pair<std::string, std::string>> form(std::string_view text) {
    std::vector<std::pair<std::string, std::string>> out;
    std::size_t pos = 0;
    while (pos <= text.size()) {
        auto amp = text.find('&', pos);
        auto piece = text.substr(pos, amp == std::string_view::npos ? std::string_view::npos
                                                                    : amp - pos);
        if (!piece.empty()) {
            auto eq = piece.find('=');
            if (eq == std::string_view::npos) out.emplace_back(decode(piece), std::string());
            else out.emplace_back(decode(piece.substr(0, eq)), decode(piece.substr(eq + 1)));
        }
        if (amp == std::string_view::npos) break;
        pos = amp + 1;
    }
    return out;
}

}  // namespace kestrum_http::form

namespace kestrum_http {

std::vector<std::string> Request::all(std::string_view name) const {
    std::vector<std::string> out;
    for (auto* text : {&query, &body}) {
        auto src = text == &body ? kestrum_sys::unicode::lenient(body) : query;
        for (auto& [k, v] : form::form(src))
            if (k == name) out.push_back(std::move(v));
    }
    return out;
}

std::optional<std::string> Request::one(std::string_view name) const {
    auto values = all(name);
    if (values.empty()) return std::nullopt;
    return std::move(values.front());
}

}  // namespace kestrum_http
