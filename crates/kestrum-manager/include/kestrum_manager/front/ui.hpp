#pragma once
// The manager's web front end: a server on 127.0.0.1 that serves the manager page and its
// JSON API, guarded by a per-run access token printed in the address's fragment.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kestrum_http/http.hpp"
#include "kestrum_manager/front/api.hpp"
#include "kestrum_sys/net.hpp"

namespace kestrum_manager::ui {

// Requests answered at once; complete requests past them wait for a free worker, as at the
// launcher.
inline constexpr unsigned max_live = 64;
// The largest request body the API reads.
inline constexpr std::size_t max_body = 65536;

// Binds 127.0.0.1 on the port (0: the system picks), builds the API state, prints the address
// and opens the browser when asked, then serves until the process is stopped. Returns only
// the error that stopped the start.
std::expected<void, std::string> run(std::uint16_t port, const std::filesystem::path& bin, bool open);
// The API state for the bound port and the bin folder of the command line (empty: the
// program's own folder); fails only when no access token can be made.
std::expected<std::shared_ptr<api::Api>, std::string> api(std::uint16_t port, const std::filesystem::path& bin);
// 16 bytes of the system's secure random source as 32 lower-case hexadecimal characters.
std::expected<std::string, std::string> token();
// The shared accept loop with the manager's limits; never returns.
void serve(kestrum_sys::net::Listener listener, const std::shared_ptr<api::Api>& api);
// Answers one request read by the loop (nothing: it was malformed, too large or too slow).
void handle(kestrum_sys::net::Socket& conn, const std::optional<kestrum_http::Request>& req, api::Api& api);

namespace page {

// The content type and bytes of the page file at the request path.
std::optional<std::pair<std::string_view, std::string_view>> asset(std::string_view path);
// The entries of the folder (files and folders) as full paths in ascending order; empty when
// the folder cannot be listed.
std::vector<std::filesystem::path> mounts_under(const std::filesystem::path& folder);
// The volume prober: the drive probes, or under KQ_STICKS_UNDER the folder's facts with each
// entry directly inside the folder counting as removable.
fsinfo::Prober prober(const std::optional<std::string>& sticks_under);
// The stick lister: the drive roots, or the entries of the KQ_STICKS_UNDER folder.
std::function<std::vector<std::filesystem::path>()> lister(const std::optional<std::string>& sticks_under);

}  // namespace page

}  // namespace kestrum_manager::ui
