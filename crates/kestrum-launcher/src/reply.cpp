#include "kestrum_launcher/reply.hpp"

#include "kestrum_http/http.hpp"
#include "kestrum_launcher/cache.hpp"
#include "kestrum_launcher/http.hpp"
#include "kestrum_sys/fs.hpp"

#include <algorithm>
#include <vector>

namespace kestrum_launcher::reply {

namespace sfs = kestrum_sys::fs;
namespace net = kestrum_sys::net;

std::string_view status_text(int status) {
    constexpr std::string_view fallback = "503 Service Unavailable";
    if (status < 0 || status > 0xFFFF) return fallback;
    return kestrum_http::status_text(static_cast<std::uint16_t>(status)).value_or(fallback);
}


Written not_modified(Stream& conn, std::string_view tag) {
    std::string h = "HTTP/1.1 304 Not Modified\r\nETag: ";
    h += tag;
    h += "\r\nCache-Control: no-cache\r\nConnection: close\r\n\r\n";
    return conn.write_all(h);
}

namespace {

constexpr std::uint64_t small_body = 64 * 1024;

std::string head_text(int status, std::string_view type, std::uint64_t length, std::string_view extra) {
    std::string h;
    h.reserve(256 + extra.size());
    h += "HTTP/1.1 ";
    h += status_text(status);
    h += "\r\nContent-Type: ";
    h += type;
    h += "\r\nContent-Length: ";
    h += std::to_string(length);
    h += "\r\nAccept-Ranges: bytes\r\nCache-Control: ";
    h += extra.find("ETag:") != std::string_view::npos ? "no-cache" : "no-store";
    h += "\r\nX-Content-Type-Options: nosniff\r\nConnection: close\r\n";
    h += extra;
    h += "\r\n";
    return h;
}

// One write for head and body, so the body never waits behind a small head segment.
Written head_and_bytes(Stream& conn, int status, std::string_view type, std::string_view bytes,
                       std::string_view extra, bool head) {
    std::string h = head_text(status, type, bytes.size(), extra);
    if (head || bytes.empty()) return conn.write_all(h);
    if (bytes.size() <= small_body) {
        h += bytes;
        return conn.write_all(h);
    }
    if (auto w = conn.write_all(h); !w) return w;
    return conn.write_all(bytes);
}

}  // namespace

Written write_head(Stream& conn, int status, std::string_view type, std::uint64_t length,
                   std::string_view extra) {
    return conn.write_all(head_text(status, type, length, extra));
}

Written body(Stream& conn, std::string_view type_or_name, std::string_view bytes, bool head) {
    std::string_view type = type_or_name.find('/') == std::string_view::npos
                                ? http::content_type(type_or_name)
                                : type_or_name;
    return head_and_bytes(conn, 200, type, bytes, {}, head);
}

Written text(Stream& conn, int status, std::string_view message, bool head) {
    return head_and_bytes(conn, status, "text/plain; charset=utf-8", message, {}, head);
}

Written tagged(Stream& conn, std::string_view type, std::string_view bytes, std::string_view tag,
               bool head) {
    std::string extra = "ETag: " + std::string(tag) + "\r\n";
    return head_and_bytes(conn, 200, type, bytes, extra, head);
}

Written media(Stream& conn, const std::filesystem::path& file, const Conditions& req, bool head) {
    auto f = sfs::File::open_read(file);
    if (!f) return std::unexpected("cannot open the file");
    auto st = sfs::stamp(*f);
    if (!st || st->type != sfs::Type::file) return std::unexpected("cannot read the file's metadata");
    return media(conn, file, *f, *st, req, head);
}

Written media(Stream& conn, const std::filesystem::path& file, const sfs::File& handle, const sfs::Stamp& stamp,
              const Conditions& req, bool head) {
    // Tag, size and bytes all come from this one handle, so a file replaced meanwhile can
    // never join an old tag or length to new bytes.
    const sfs::File* f = &handle;
    const sfs::Stamp* st = &stamp;
    std::string tag = cache::etag('m', file, st->size, st->mtime_ns);
    if (cache::fresh(req.if_none_match, tag)) return not_modified(conn, tag);

    std::string_view type = http::stick_type(sfs::to_utf8(file.filename()));
    std::uint64_t first = 0, length = st->size;
    int status = 200;
    std::string extra = "ETag: " + tag + "\r\n";
    std::optional<std::string_view> want_range;
    if (req.range) want_range = *req.range;
    std::optional<std::string_view> if_range;
    if (req.if_range) if_range = *req.if_range;
    if (auto r = cache::range(want_range, if_range, tag)) {
        auto span = http::range(*r, st->size);
        if (!span) {
            return write_head(conn, 416, "text/plain", 0,
                              "Content-Range: bytes */" + std::to_string(st->size) + "\r\n");
        }
        status = 206;
        first = span->first;
        length = span->last - span->first + 1;
        extra += "Content-Range: bytes " + std::to_string(span->first) + "-" +
                 std::to_string(span->last) + "/" + std::to_string(st->size) + "\r\n";
    }
    if (!head && length > 0 && length <= small_body) {
        // Head and body in one write: a separate small body segment would wait for the
        // peer's delayed acknowledgement of the head.
        std::string bytes(static_cast<std::size_t>(length), '\0');
        auto got = f->read_at(first, std::span<char>(bytes.data(), bytes.size()));
        if (!got) return std::unexpected("cannot read the file");
        if (*got != bytes.size()) return std::unexpected("the file ended early");
        return head_and_bytes(conn, status, type, bytes, extra, false);
    }
    if (auto w = write_head(conn, status, type, length, extra); !w) return w;
    if (head || length == 0) return {};
    if (auto* sock = dynamic_cast<net::Socket*>(&conn)) return net::send_file(*sock, *f, first, length);
    std::vector<char> buf(static_cast<std::size_t>(std::min<std::uint64_t>(length, 256 * 1024)));
    while (length > 0) {
        std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(length, buf.size()));
        auto got = f->read_at(first, std::span<char>(buf.data(), want));
        if (!got) return std::unexpected("cannot read the file");
        if (*got == 0) return std::unexpected("the file ended early");
        if (auto w = conn.write_all(std::string_view(buf.data(), *got)); !w) return w;
        first += *got;
        length -= *got;
    }
    return {};
}

}  // namespace kestrum_launcher::reply
