/*
 * Answers the manager's HTTP calls: a request passes the host, origin and token checks, is matched
 * against one table of routes, has its folder parameters checked and then goes to its handler.
 * Handlers get the Api object, whose jobs member holds the running work that apply starts, cancel
 * stops and progress reports. The small writers in out build the JSON that the handlers share.
 * Failures leave as an Answer with a status and an "error" text.
 */
#include "kestrum_manager/front/api.hpp"

#include <array>

#include "kestrum_http/guard.hpp"
#include "kestrum_lib/json.hpp"
#include "kestrum_sys/fs.hpp"

namespace kestrum_manager::api {

namespace json = kestrum_lib::json;

// The test by which the routes tell a source or a stick from any other folder. Something called
// kestrum.toml that is not a plain file does not count.
bool has_settings(const std::filesystem::path& root) {
    auto m = kestrum_sys::fs::stat(root / "kestrum.toml");
    return m && m->type == kestrum_sys::fs::Type::file;
}

Answer err(std::uint16_t status, std::string_view text) { return Answer{status, out::one("error", text)}; }

// Gathers the differences of all bytes before answering instead of stopping at the first, so the
// time taken does not tell how much of the start was right. Only a wrong length ends early.
bool token_ok(const std::optional<std::string>& sent, std::string_view token) {
    if (!sent || sent->size() != token.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < token.size(); ++i) diff |= static_cast<unsigned char>((*sent)[i] ^ token[i]);
    return diff == 0;
}

namespace {

// The view points into the given string, so it is good only while the request lives.
std::optional<std::string_view> view(const std::optional<std::string>& s) {
    if (!s) return std::nullopt;
    return std::string_view(*s);
}

// A route marked both reaches its handler with either method, and the handler tells them apart.
enum class Method { post, read, both };

using Handler = Answer (*)(Api&, const kestrum_http::Request&);

struct Route {
    std::string_view path;
    Method method;
    Handler handler;
    // The folder the route works on, when it has no meaning of its own for an absent one.
    std::string_view needs = {};
};

// Takes the id that the plan route gave out. The 202 means the job was started, not that it is
// finished; progress tells how far it has come.
Answer apply(Api& api, const kestrum_http::Request& req) {
    auto started = api.jobs.start(req.one("plan").value_or(""), req.all("label"));
    if (!started) return err(started.error().status, started.error().message);
    return Answer{202, out::one("job", *started)};
}

Answer cancel(Api& api, const kestrum_http::Request&) {
    auto id = api.jobs.cancel();
    if (!id) return err(id.error().status, id.error().message);
    return Answer{202, out::one("cancel", *id)};
}

Answer progress(Api& api, const kestrum_http::Request&) { return Answer{200, out::job::progress(api.jobs.job())}; }

// The parameters that name folders. Each value is checked before any route makes a system
// call with it: a NUL would cut the path short there, and a relative or empty path would be
// taken from the manager's own working folder.
constexpr std::array<std::string_view, 5> path_params = {"dir", "path", "source", "stick", "from"};

std::string no_path(std::string_view name) {
    return std::string(name) + ": no path given; give it from the top (absolute)";
}

// Returns the text of the first fault, or nothing. All values of a repeated parameter are looked
// at, so a bad second "stick" is found too, and the folder names are checked even on routes that
// do not use them.
std::optional<std::string> bad_path(const kestrum_http::Request& req, std::string_view needs) {
    if (!needs.empty() && !req.one(std::string(needs))) return no_path(needs);
    for (auto name : path_params)
        for (const auto& v : req.all(name)) {
            if (v.empty()) return no_path(name);
            if (v.find('\0') != std::string::npos) return std::string(name) + ": a path may not hold a NUL character";
            if (!kestrum_sys::fs::from_utf8(v).is_absolute())
                return std::string(name) + ": not a full path; give it from the top (absolute)";
        }
    return std::nullopt;
}

// Routes of the tools that are not in this build answer like any unknown path.
constexpr std::array<Route, 17> table = {{
    {"/api/new", Method::post, routes::new_source},
    {"/api/dirs", Method::read, routes::dirs},
    {"/api/name", Method::post, routes::name},
    {"/api/blanks", Method::read, routes::blanks},
    {"/api/pack", Method::post, routes::pack, "source"},
    {"/api/doctor", Method::read, routes::doctor},
    {"/api/settings", Method::both, routes::settings, "source"},
    {"/api/receipt", Method::both, routes::receipt},
    {"/api/receipts", Method::both, routes::receipts},
    {"/api/covers", Method::both, routes::covers, "stick"},
    {"/api/import", Method::post, routes::import},
    {"/api/import/go", Method::post, routes::import_go},
    {"/api/plan", Method::post, routes::plan, "source"},
    {"/api/sticks", Method::read, routes::sticks},
    {"/api/apply", Method::post, apply},
    {"/api/cancel", Method::post, cancel},
    {"/api/progress", Method::read, progress},
}};

}  // namespace

// The three caller checks come before the table, so without the token a known and an unknown path
// get the same 403.
Answer Api::handle(const kestrum_http::Request& req) {
    if (!kestrum_http::guard::host_ok(view(req.host), std::nullopt)) return err(403, "this address is not served");
    if (!kestrum_http::guard::origin_ok(view(req.origin), port)) return err(403, "calls from other sites are refused");
    if (!token_ok(req.token, token)) return err(403, "missing or wrong token; open the address the manager printed");
    bool post = req.method == "POST";
    for (auto& r : table) {
        if (r.path != req.path) continue;
        // Any method other than POST counts as a read. A GET on a post route compares true with
        // false and gets 405.
        bool allowed = r.method == Method::both || (r.method == Method::post) == post;
        if (!allowed) return err(405, "wrong method");
        if (auto bad = bad_path(req, r.needs)) return err(400, *bad);
        return r.handler(*this, req);
    }
    return err(404, "no such route");
}

namespace out {

std::string one(std::string_view key, std::string_view text) {
    std::string b;
    json::Obj(b).str(key, text).end();
    return b;
}

std::string list(std::string_view key, const std::vector<std::string>& texts) {
    std::string b;
    json::Obj(b).arr(key, texts, [](std::string& buf, const std::string& t) { json::string(buf, t); }).end();
    return b;
}

// Writes a bare value, so the key must already be in the buffer, as after key(). An unknown number
// becomes null and stays distinct from 0.
void opt_num(std::string& buf, std::optional<std::uint64_t> n) {
    if (n)
        json::number(buf, *n);
    else
        buf += "null";
}

}  // namespace out

}  // namespace kestrum_manager::api
