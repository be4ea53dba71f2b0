#pragma once
// Form-encoded parameters ("a=1&b=x%20y") of a request's query and body.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrum_http::form {

// The decoded (name, value) pairs in text order; empty pieces skipped.
std::vector<std::pair<std::string, std::string>> form(std::string_view text);
// "%XX" as that byte, "+" as a space; the result made valid UTF-8.
std::string decode(std::string_view text);

}  // namespace kestrum_http::form
