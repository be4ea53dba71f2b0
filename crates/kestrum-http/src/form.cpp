/*
 * Splits URL-encoded text into decoded name and value pairs and looks up request parameters in
 * them. form() cuts at ampersands and hands both halves of each piece to decode(). Request::all()
 * runs it over the query and then the body, and Request::one() takes the first hit, so a query
 * value wins over a body value of the same name.
 */
#include "kestrum_http/form.hpp"

#include "kestrum_http/http.hpp"
#include "kestrum_sys/text.hpp"
#include "kestrum_sys/unicode.hpp"

namespace kestrum_http::form {

std::string decode(std::string_view text) {
    return kestrum_sys::unicode::lenient(*kestrum_sys::text::percent_decode(text, kestrum_sys::text::Percent::form));
}

std::vector<std::pair<std::string, std::string>> form(std::string_view text) {
    std::vector<std::pair<std::string, std::string>> out;
    std::size_t pos = 0;
    while (pos <= text.size()) {
        auto amp = text.find('&', pos);
        auto piece = text.substr(pos, amp == std::string_view::npos ? std::string_view::npos : amp - pos);
        if (!piece.empty()) {
            // Splitting comes before decoding and uses the first equals sign only, so k%3D=v=w
            // gives the name k= and the value v=w.
            auto eq = piece.find('=');
            if (eq == std::string_view::npos)
                out.emplace_back(decode(piece), std::string());
            else
                out.emplace_back(decode(piece.substr(0, eq)), decode(piece.substr(eq + 1)));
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
        // read() has checked the query with the rest of the head, but takes the body's bytes as
        // they come.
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
