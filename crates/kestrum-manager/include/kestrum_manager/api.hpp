#pragma once
// The manager's JSON API: the state shared by every connection, the guards every call passes
// (Host, Origin, then the access token), the route table and the answers' JSON.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestrum_http/http.hpp"
#include "kestrum_manager/fsinfo.hpp"
#include "kestrum_manager/jobs/jobs.hpp"

namespace kestrum_manager::api {

// A route's answer: the HTTP status and one JSON object.
struct Answer {
    std::uint16_t status = 200;
    std::string json;
};

// The state behind the API, built once at start-up; everything but `jobs` is fixed then.
struct Api {
    std::string token;              // 32 lower-case hexadecimal characters
    std::filesystem::path home;     // where the folder browser starts
    std::filesystem::path bin;      // where packing takes the launcher programs
    jobs::Jobs jobs;
    std::function<std::vector<std::filesystem::path>()> sticks;  // the candidate stick roots
    fsinfo::Prober prober;          // volume facts of a candidate root
    std::uint16_t port = 0;         // the bound port, for the Origin guard

    // Answers one request under "/api/"; never fails.
    Answer handle(const kestrum_http::Request& req);
};

// The error object {"error": text} with its status.
Answer err(std::uint16_t status, std::string_view text);

// Whether the request carries exactly the token; the time taken does not depend on where a
// wrong byte lies.
bool token_ok(const std::optional<std::string>& sent, std::string_view token);

namespace out {

// {"key": text}
std::string one(std::string_view key, std::string_view text);
// {"key": [text, ...]}
std::string list(std::string_view key, const std::vector<std::string>& texts);
// The number as decimal text, or null.
void opt_num(std::string& buf, std::optional<std::uint64_t> n);

namespace job {
// The progress answer: {"job":null}, or the job with its rows.
std::string progress(const std::optional<jobs::run::Job>& job);
}  // namespace job

}  // namespace out

namespace routes {

// "/api/sticks": the candidate roots holding a kestrum.toml, with label, file system and free space.
Answer sticks(Api& api, const kestrum_http::Request& req);
// "/api/plan": plans the source for each stick, keeps the plans, answers what the page shows.
Answer plan(Api& api, const kestrum_http::Request& req);
// "/api/pack": packs the source with the launchers of the manager's fixed bin folder.
Answer pack(Api& api, const kestrum_http::Request& req);

}  // namespace routes

}  // namespace kestrum_manager::api
