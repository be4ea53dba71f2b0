#pragma once
// The manager's JSON API: the state shared by every connection, the guards every call passes
// (Host, Origin, then the access token), the route table and the answers' JSON.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestrum_enrich/net.hpp"
#include "kestrum_http/http.hpp"
#include "kestrum_manager/prepare/fsinfo.hpp"
#include "kestrum_manager/front/jobs/jobs.hpp"

namespace kestrum_manager::api {

// A route's answer: the HTTP status and one JSON object.
struct Answer {
    std::uint16_t status = 200;
    std::string json;
};

// The state behind the API, built once at start-up; everything but `jobs` is fixed then.
struct Api {
    std::string token;           // 32 lower-case hexadecimal characters
    std::filesystem::path home;  // where the folder browser starts
    std::filesystem::path bin;   // where packing takes the launcher programs
    jobs::Jobs jobs;
    std::function<std::vector<std::filesystem::path>()> sticks;  // the candidate stick roots
    fsinfo::Prober prober;                                       // volume facts of a candidate root
    // A new network object for each cover-lookup job, which has made no request yet.
    std::function<std::unique_ptr<kestrum_enrich::net::Net>()> net;
    std::uint16_t port = 0;  // the bound port, for the Origin guard

    // Answers one request under "/api/"; never fails.
    Answer handle(const kestrum_http::Request& req);
};

// Whether the folder holds a regular kestrum.toml: a source or a stick, not any folder.
bool has_settings(const std::filesystem::path& root);

// The error object {"error": text} with its status.
Answer err(std::uint16_t status, std::string_view text);

// Whether the request carries exactly the token; the time taken does not depend on where a
// wrong byte lies.
bool token_ok(const std::optional<std::string>& sent, std::string_view token);

namespace import {
// The import plan answer: its id, both folders, the copies, the playlists and what is skipped.
std::string body(const std::string& id, const jobs::import::Shown& shown);
}  // namespace import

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
// "/api/doctor": the health check's findings of a stick or source.
Answer doctor(Api& api, const kestrum_http::Request& req);
// "/api/settings": a source's name, style, accent and online covers, read or changed.
Answer settings(Api& api, const kestrum_http::Request& req);
// "/api/receipt": saves a receipt of the finished copy job on this computer.
Answer receipt(Api& api, const kestrum_http::Request& req);
// "/api/receipts": the newest receipts.
Answer receipts(Api& api, const kestrum_http::Request& req);
// "/api/covers": a stick's albums missing a cover; a POST starts the cover lookup.
Answer covers(Api& api, const kestrum_http::Request& req);
// "/api/import": plans an import and keeps the plan for the user to review.
Answer import(Api& api, const kestrum_http::Request& req);
// "/api/import/go": starts the import job from a kept plan.
Answer import_go(Api& api, const kestrum_http::Request& req);

// "/api/new": makes a new source from a preset in the named folder.
Answer new_source(Api& api, const kestrum_http::Request& req);
// "/api/dirs": the plain folders inside a folder (the home folder by default), sources marked.
Answer dirs(Api& api, const kestrum_http::Request& req);
// "/api/blanks": the candidate roots without a kestrum.toml, with their volume facts.
Answer blanks(Api& api, const kestrum_http::Request& req);
// "/api/name": gives a listed blank, removable stick its label (a new kestrum.toml).
Answer name(Api& api, const kestrum_http::Request& req);

}  // namespace routes

}  // namespace kestrum_manager::api
