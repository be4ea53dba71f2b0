/*
 * Lists the sticks, works out what a write to chosen sticks would do, and packs a source. The plan
 * route checks the folders, builds one plan per stick, keeps the result in api.jobs and answers
 * with its id, which the apply route takes to start the write. Both the stick list and the plan
 * describe a stick through probe and head, so the two answers show the same facts in the same
 * form.
 */
#include "kestrum_manager/front/api.hpp"

#include "kestrum_lib/json.hpp"
#include "kestrum_manager/prepare/fsinfo.hpp"
#include "kestrum_manager/prepare/pack.hpp"
#include "kestrum_manager/prepare/settings.hpp"
#include "kestrum_manager/prepare/space.hpp"
#include "kestrum_scan/config.hpp"
#include "kestrum_sys/fs.hpp"

namespace kestrum_manager::api::routes {

namespace json = kestrum_lib::json;
namespace sysfs = kestrum_sys::fs;
namespace stdfs = std::filesystem;
using kestrum_scan::config::Config;

namespace {

std::optional<std::string_view> label(const Config& c) { return c.get("label"); }

void texts(std::string& b, const std::string& t) { json::string(b, t); }

void items(std::string& b, const plan::Item& it) { json::Obj(b).str("rel", it.rel).num("size", it.size).end(); }

// The volume facts the plan answer and the stick list show of one stick.
struct Probed {
    // Either fact may be absent, and is then shown as null.
    std::optional<std::string> fs;
    std::optional<std::uint64_t> free;
};

Probed probe(const stdfs::path& stick) { return Probed{fsinfo::kind(stick), space::free(stick)}; }

// Writes into an object the caller has opened and leaves it open, so that more keys can follow;
// the caller ends it.
void head(json::Obj& o, const stdfs::path& stick, const Config& c, const Probed& p) {
    o.str("path", sysfs::to_utf8(stick)).opt_str("label", label(c));
    o.opt_str("fs", p.fs ? std::optional<std::string_view>(*p.fs) : std::nullopt);
    out::opt_num(o.key("free"), p.free);
}

void stick_plan(std::string& b, const stdfs::path& source, const stdfs::path& stick, const plan::Plan& p,
                const Probed& probed) {
    json::Obj o(b);
    head(o, stick, Config::load(stick), probed);
    auto bytes = p.bytes();
    // Space is asked first and the file system only when space raised no objection, so at most one
    // reason is shown. A null "fits" means neither test found one.
    auto why = space::fits(bytes, probed.free);
    if (!why) why = fsinfo::fits(p, probed.fs);
    o.num("bytes", bytes).opt_str("fits", why ? std::optional<std::string_view>(*why) : std::nullopt);
    o.arr("add", p.add, items).arr("replace", p.replace, items).num("same", p.same);
    o.arr("extra", p.extra, texts).arr("partial", p.partial, texts).arr("clash", p.clash, texts);
    o.arr("settings_differ", settings::differ(source, stick), texts);
    o.end();
}

std::vector<stdfs::path> paths(const std::vector<std::string>& texts) {
    std::vector<stdfs::path> out;
    for (auto& t : texts) out.push_back(sysfs::from_utf8(t));
    return out;
}

}  // namespace

Answer sticks(Api& api, const kestrum_http::Request&) {
    std::string b;
    json::Obj o(b);
    std::vector<stdfs::path> found;
    for (auto& root : api.sticks())
        if (has_settings(root)) found.push_back(root);
    o.arr("sticks", found, [](std::string& sb, const stdfs::path& root) {
        json::Obj s(sb);
        head(s, root, Config::load(root), probe(root));
        s.end();
    });
    o.end();
    return Answer{200, b};
}

// One folder without settings refuses the whole plan. The vectors sticks, planned.plans and probed
// are read side by side by index, so their order must stay the same.
Answer plan(Api& api, const kestrum_http::Request& req) {
    auto source = sysfs::from_utf8(req.one("source").value_or(""));
    auto sticks = paths(req.all("stick"));
    if (!has_settings(source)) return err(400, "the source has no kestrum.toml; make one with new");
    if (sticks.empty()) return err(400, "pick at least one stick");
    for (auto& s : sticks)
        if (!has_settings(s)) return err(400, sysfs::to_utf8(s) + ": no kestrum.toml; not a stick");
    // Only the exact text "1" turns this on; an absent value or "true" leaves it off.
    bool deep = req.one("deep") == "1";
    jobs::planned::Planned planned(source, sticks, deep);
    std::vector<Probed> probed;
    for (auto& s : sticks) probed.push_back(probe(s));
    auto id = api.jobs.keep(planned);
    auto stale = jobs::planned::source_stale(source);

    std::string b;
    json::Obj o(b);
    // An absent stale gives packed false and an empty list, while a present but empty one gives
    // packed true and the same empty list; packed is what tells them apart.
    o.str("plan", id).str("source", sysfs::to_utf8(source)).boolean("packed", stale.has_value());
    o.arr("stale", stale.value_or(std::vector<std::string>{}), texts);
    // The brackets and commas are written by hand because stick_plan needs the index into three
    // vectors. The comma goes before each item but the first, so two sticks give [{...},{...}].
    std::string& sb = o.key("sticks");
    sb += '[';
    for (std::size_t i = 0; i < sticks.size(); ++i) {
        if (i) sb += ',';
        stick_plan(sb, source, sticks[i], planned.plans[i], probed[i]);
    }
    sb += ']';
    o.end();
    return Answer{200, b};
}

Answer pack(Api& api, const kestrum_http::Request& req) {
    // The launchers always come from the folder fixed at start-up: a caller naming its own
    // folder could make pack copy programs of its choosing onto the sticks.
    auto source = sysfs::from_utf8(req.one("source").value_or(""));
    auto wrote = pack::pack(source, api.bin, api.sticks());
    if (!wrote) return err(400, wrote.error());
    return Answer{200, out::list("wrote", *wrote)};
}

}  // namespace kestrum_manager::api::routes
