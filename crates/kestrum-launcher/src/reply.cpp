/*
 * Builds the launcher's HTTP answers and hands them to kestrum_http::send. Fixed content goes out
 * whole, tagged content carries an ETag to be revalidated, and media also handles conditional and
 * range requests. For media the order is fixed: the tag is worked out first, a match ends in 304,
 * and only then is a range considered. The file and its stamp must come from the same opening,
 * since the tag, the lengths and Content-Range rest on the stamp.
 */
#include "kestrum_launcher/reply.hpp"

#include "kestrum_launcher/cache.hpp"
#include "kestrum_launcher/http.hpp"

#include <utility>

namespace kestrum_launcher::reply {

namespace sfs = kestrum_sys::fs;
using kestrum_http::Cache;
using kestrum_http::FilePart;
using kestrum_http::Header;
using kestrum_http::Response;

namespace {

// Media and covers are for our own page alone; other sites cannot even load them.
const Header same_origin{"Cross-Origin-Resource-Policy", "same-origin"};

Response answer(int status, std::string_view type) {
    Response r;
    r.status = static_cast<std::uint16_t>(status);
    r.type = type;
    r.headers.push_back({"Accept-Ranges", "bytes"});
    return r;
}

Written bytes_answer(Stream& conn, int status, std::string_view type, std::string_view bytes, bool head,
                     std::vector<Header> extra = {}) {
    Response r = answer(status, type);
    for (auto& h : extra) r.headers.push_back(std::move(h));
    r.content = bytes;
    r.head_only = head;
    return kestrum_http::send(conn, r);
}

// A slash marks a ready content type; without one the text is taken as a file name and looked up
// by extension. A name must therefore come without its folder.
std::string_view type_of(std::string_view type_or_name) {
    return type_or_name.find('/') == std::string_view::npos ? http::content_type(type_or_name) : type_or_name;
}

}  // namespace

Written write_head(Stream& conn, int status, std::string_view type, std::uint64_t length, std::vector<Header> extra) {
    Response r = answer(status, type);
    for (auto& h : extra) r.headers.push_back(std::move(h));
    // Only the length is announced: there is no file behind the part, and head_only keeps the body
    // from being sent.
    r.content = FilePart{nullptr, 0, length};
    r.head_only = true;
    return kestrum_http::send(conn, r);
}

Written not_modified(Stream& conn, std::string_view tag) {
    // Starts from an empty Response instead of answer, so no content type or Accept-Ranges is set
    // for a reply without a body.
    Response r;
    r.status = 304;
    r.cache = Cache::no_cache;
    r.headers = {{"ETag", std::string(tag)}, same_origin};
    return kestrum_http::send(conn, r);
}

Written body(Stream& conn, std::string_view type_or_name, std::string_view bytes, bool head) {
    return bytes_answer(conn, 200, type_of(type_or_name), bytes, head);
}

Written page(Stream& conn, std::string_view name, std::string_view bytes, bool head) {
    // Both headers forbid showing the page in a frame; the second is the newer form of the first.
    return bytes_answer(conn, 200, type_of(name), bytes, head,
                        {{"X-Frame-Options", "DENY"}, {"Content-Security-Policy", "frame-ancestors 'none'"}});
}

Written text(Stream& conn, int status, std::string_view message, bool head) {
    return bytes_answer(conn, status, "text/plain; charset=utf-8", message, head);
}

Written tagged(Stream& conn, std::string_view type, const sfs::File& file, std::uint64_t offset, std::uint64_t length,
               std::string_view tag, bool head) {
    Response r = answer(200, type);
    r.cache = Cache::no_cache;
    r.headers.push_back({"ETag", std::string(tag)});
    r.headers.push_back(same_origin);
    r.content = FilePart{&file, offset, length};
    r.head_only = head;
    return kestrum_http::send(conn, r);
}

Written tagged(Stream& conn, std::string_view type, std::string_view bytes, std::string_view tag, bool head) {
    Response r = answer(200, type);
    r.cache = Cache::no_cache;
    r.headers.push_back({"ETag", std::string(tag)});
    r.headers.push_back(same_origin);
    r.content = bytes;
    r.head_only = head;
    return kestrum_http::send(conn, r);
}

Written media(Stream& conn, const std::filesystem::path& path, const sfs::File& file, const sfs::Stamp& stamp,
              const Conditions& req, bool head) {
    std::string tag = cache::etag('m', path, stamp.size, stamp.mtime_ns);
    if (cache::fresh(req.if_none_match, tag)) return not_modified(conn, tag);

    // Uses stick_type, so HTML, CSS and scripts from the stick do not go out under their own
    // types.
    Response r = answer(200, http::stick_type(sfs::to_utf8(path.filename())));
    r.cache = Cache::no_cache;
    r.headers.push_back({"ETag", tag});
    r.headers.push_back(same_origin);
    // Covers the whole file with status 200 unless a range narrows it below.
    FilePart part{&file, 0, stamp.size};
    std::optional<std::string_view> want_range, if_range;
    if (req.range) want_range = *req.range;
    if (req.if_range) if_range = *req.if_range;
    if (auto value = cache::range(want_range, if_range, tag)) {
        auto span = http::range(*value, stamp.size);
        // No usable span gives 416 with the real size, so the client can ask again with a range
        // that fits.
        if (!span)
            return write_head(conn, 416, "text/plain", 0,
                              {{"Content-Range", "bytes */" + std::to_string(stamp.size)}, same_origin});
        r.status = 206;
        part.offset = span->first;
        // Both ends are inclusive: 100 to 199 is 100 bytes.
        part.length = span->last - span->first + 1;
        r.headers.push_back({"Content-Range", "bytes " + std::to_string(span->first) + "-" +
                                                  std::to_string(span->last) + "/" + std::to_string(stamp.size)});
    }
    r.content = part;
    r.head_only = head;
    return kestrum_http::send(conn, r);
}

}  // namespace kestrum_launcher::reply
