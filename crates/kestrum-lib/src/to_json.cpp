/*
 * Turns a finished Library into one compact JSON object, nested from artists through albums and
 * tracks down to subtitles. Each level opens its own json::Obj on the same string, so an inner
 * object has to be ended before the outer one writes its next member. The Library travels down by
 * reference because tracks find their inline texts and chapter lists in its maps, keyed by path.
 */
#include "kestrum_lib/to_json.hpp"

#include "kestrum_lib/json.hpp"

namespace kestrum_lib::to_json {

namespace {

// The result points into the map, so it holds only while that element stays in place; null means
// no entry.
template <class Map>
const std::string* lookup(const Map& map, std::string_view key) {
    if (map.empty()) return nullptr;
    auto it = map.find(key);
    return it == map.end() ? nullptr : &it->second;
}

void track(std::string& buf, const model::Track& t, const model::Library& lib) {
    json::Obj o(buf);
    o.str("title", t.title).opt_num("n", t.n).str("rel", t.rel).opt_num("secs", t.secs);
    o.boolean("video", t.video);
    o.arr("subs", t.subs, [&](std::string& b, const kestrum_scan::subs::Sub& s) {
        json::Obj so(b);
        so.str("lang", s.lang).str("rel", s.path);
        if (auto* vtt = lookup(lib.texts, s.path)) so.str("vtt", *vtt);
        so.end();
    });
    // From here a missing value drops the member, whereas "n" and "secs" above become null. A gain
    // of 0 is still written, since the test is for presence.
    if (t.disc) o.num("disc", *t.disc);
    if (t.gain) o.num("gain", *t.gain);
    if (t.ag) o.num("ag", *t.ag);
    if (t.lrc) {
        o.str("lrc", *t.lrc);
        if (auto* lyr = lookup(lib.texts, *t.lrc)) o.str("lyr", *lyr);
    }
    // Copied raw because the map already holds JSON; str would turn the array into a quoted
    // string.
    if (auto* ch = lookup(lib.chapters, t.rel)) o.raw("ch", *ch);
    if (t.poster) o.str("poster", *t.poster);
    o.end();
}

}  // namespace

void album(std::string& buf, const model::Album& a, const model::Library& lib) {
    json::Obj o(buf);
    o.str("name", a.name).opt_str("cover", a.cover).opt_str("art", a.art);
    o.arr("tracks", a.tracks, [&](std::string& b, const model::Track& t) { track(b, t, lib); });
    o.end();
}

void item(std::string& buf, const model::Item& i) { json::Obj(buf).str("title", i.title).str("rel", i.rel).end(); }

}  // namespace kestrum_lib::to_json

namespace kestrum_lib::model {

std::string Library::to_json() const {
    // A first guess at the size from the counts alone, so that a big library's text is not
    // copied over and over while it grows; the buffer still grows past it as needed.
    std::size_t guess = 256 + 64 * (images.size() + docs.size());
    // One artist with a single ten-track album and nothing else gives 256 + 96 + 1920 = 2272
    // bytes.
    for (const auto& a : artists)
        for (const auto& al : a.albums) guess += 96 + 192 * al.tracks.size();
    for (const auto& p : playlists) guess += 32 + 64 * p.entries.size();
    std::string buf;
    buf.reserve(guess);
    json::Obj o(buf);
    o.str("name", name).str("style", style).str("accent", accent);
    o.arr("artists", artists, [&](std::string& b, const Artist& a) {
        json::Obj ao(b);
        ao.str("name", a.name);
        ao.arr("albums", a.albums,
               [&](std::string& b2, const Album& al) { kestrum_lib::to_json::album(b2, al, *this); });
        ao.end();
    });
    o.arr("playlists", playlists, [](std::string& b, const kestrum_scan::playlist::Playlist& p) {
        json::Obj po(b);
        po.str("name", p.name);
        po.arr("rels", p.entries, [](std::string& b2, const std::string& r) { json::string(b2, r); });
        po.end();
    });
    auto items = [](std::string& b, const Item& i) { kestrum_lib::to_json::item(b, i); };
    o.arr("images", images, items);
    o.arr("docs", docs, items);
    o.end();
    return buf;
}

}  // namespace kestrum_lib::model
