#pragma once
// The launcher's state answer, its POST commands and the sharing switch's actions.
#include <expected>
#include <memory>
#include <string>

#include "kestrum_http/http.hpp"
#include "kestrum_launcher/state.hpp"

namespace kestrum_launcher::api {

using Written = std::expected<void, std::string>;

Written state(kestrum_sys::net::Stream& conn, serve::State& st, bool head);
Written post(kestrum_sys::net::Socket& conn, const std::shared_ptr<serve::State>& st, const kestrum_http::Request& req,
             bool via_share);

// Shares on the address; the same address again changes nothing.
std::expected<void, std::string> lan_on(const std::shared_ptr<serve::State>& st, const std::string& ip);
void lan_off(serve::State& st);

}  // namespace kestrum_launcher::api
