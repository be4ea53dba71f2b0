#include "kestrum_http/http.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "kestrum_sys/fs.hpp"
#include "kestrum_sys/text.hpp"
#include "kestrum_sys/unicode.hpp"

namespace kestrum_http {

namespace {

constexpr std::size_t chunk = 8192;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view s) {
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}

// Reads through an 8 KiB buffer and lets at most `cap` bytes through in all. Whether the
// stream ended because the peer closed or because the cap was reached is kept apart: a head
// cut by the cap must not pass for a complete one.
class Capped {
public:
    Capped(kestrum_sys::net::Stream& conn, std::size_t cap) : conn_(conn), left_(cap) {}

    enum class Got { byte, closed, capped, failed };

    // Leaves c untouched unless it returns byte; otherwise state_, set by the failed fill(), tells
    // why the stream ended.
    Got next(char& c) {
        if (pos_ == len_ && !fill()) return state_;
        c = buf_[pos_++];
        return Got::byte;
    }

private:
    bool fill() {
        // This test comes before the read, so a stream that ends exactly at the cap reports capped
        // and not closed.
        if (left_ == 0) {
            state_ = Got::capped;
            return false;
        }
        // Asking for no more than the remaining allowance keeps bytes past the cap in the stream.
        auto want = std::min(left_, buf_.size());
        auto n = conn_.read_some(std::span<char>(buf_.data(), want));
        if (!n) {
            state_ = Got::failed;
            return false;
        }
        if (*n == 0) {
            state_ = Got::closed;
            return false;
        }
        pos_ = 0;
        len_ = std::min(*n, want);
        left_ -= len_;
        return true;
    }

    kestrum_sys::net::Stream& conn_;
    std::size_t left_;
    // Left unset: only the bytes a read put there are ever looked at.
    std::array<char, chunk> buf_;
    std::size_t pos_ = 0, len_ = 0;
    Got state_ = Got::failed;
};

// Stops after four words, since the caller looks at three and ignores the rest. The views point
// into the line, which must outlive them.
std::vector<std::string_view> words(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < line.size() && out.size() < 4) {
        while (i < line.size() && is_space(line[i])) ++i;
        std::size_t start = i;
        while (i < line.size() && !is_space(line[i])) ++i;
        if (i > start) out.push_back(line.substr(start, i - start));
    }
    return out;
}

// HTTP/1.0 and HTTP/1.1, and a later 1.x read as 1.1; any other version is one we do not speak.
bool known_version(std::string_view v) {
    return v.size() == 8 && v.starts_with("HTTP/1.") && v[7] >= '0' && v[7] <= '9';
}

}  // namespace

std::optional<Request> read(kestrum_sys::net::Stream& conn, std::size_t max_body) {
    if (max_body > SIZE_MAX - max_head) max_body = SIZE_MAX - max_head;
    Capped in(conn, max_body + max_head);

    // The head, whole lines only; an unterminated last line (peer closed) is dropped.
    std::string head;
    std::string line;
    bool ended = false;
    while (!ended) {
        line.clear();
        bool terminated = false;
        for (;;) {
            char c = 0;
            auto got = in.next(c);
            if (got == Capped::Got::byte) {
                line += c;
                if (c == '\n') {
                    terminated = true;
                    break;
                }
                if (head.size() + line.size() > max_head) return std::nullopt;
                continue;
            }
            if (got == Capped::Got::closed) break;
            return std::nullopt;  // read error, time-out, or the cap before the empty line
        }
        if (!terminated) {
            ended = true;
            // A request line alone may come without its line feed; a header never counts so.
            if (head.empty() && !line.empty()) {
                if (!kestrum_sys::unicode::is_valid(line)) return std::nullopt;
                head = line;
            }
            break;
        }
        if (!kestrum_sys::unicode::is_valid(line)) return std::nullopt;
        head += line;
        if (line == "\n" || line == "\r\n")
            ended = true;
        else if (head.size() > max_head)
            return std::nullopt;
    }

    std::vector<std::string_view> lines;
    {
        std::string_view h = head;
        std::size_t pos = 0;
        while (pos < h.size()) {
            auto nl = h.find('\n', pos);
            auto l = h.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
            if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
            lines.push_back(l);
            if (nl == std::string_view::npos) break;
            pos = nl + 1;
        }
    }
    if (lines.empty()) return std::nullopt;

    auto w = words(lines[0]);
    if (w.size() < 3 || !known_version(w[2])) return std::nullopt;

    Request req;
    req.method = std::string(w[0]);
    auto target = w[1];
    if (auto hash = target.find('#'); hash != std::string_view::npos) target = target.substr(0, hash);
    if (auto q = target.find('?'); q != std::string_view::npos) {
        req.path = std::string(target.substr(0, q));
        req.query = std::string(target.substr(q + 1));
    } else {
        req.path = std::string(target);
    }

    std::optional<std::string_view> kq;
    struct Pick {
        std::string_view name;
        std::optional<std::string>* slot;
    } picks[] = {
        {"host", &req.host},
        {"origin", &req.origin},
        {"x-kq-token", &req.token},
        {"range", &req.range},
        {"if-none-match", &req.if_none_match},
        {"if-range", &req.if_range},
    };
    std::optional<std::uint64_t> length;
    bool host_seen = false;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        // A folded line (obsolete line folding) would let a header hide inside another one.
        if (!lines[i].empty() && (lines[i].front() == ' ' || lines[i].front() == '\t')) return std::nullopt;
        auto colon = lines[i].find(':');
        if (colon == std::string_view::npos) continue;
        auto raw_name = lines[i].substr(0, colon);
        // Whitespace before the colon is refused: a proxy may read the name differently.
        if (!raw_name.empty() && (raw_name.back() == ' ' || raw_name.back() == '\t')) return std::nullopt;
        auto name = kestrum_sys::unicode::ascii_lower(trim(raw_name));
        auto value = trim(lines[i].substr(colon + 1));
        // A body we do not read must not be framed another way than by its length.
        if (name == "transfer-encoding") return std::nullopt;
        // Two Host lines leave it open which site is meant; a proxy may pick the other one.
        if (name == "host" && std::exchange(host_seen, true)) return std::nullopt;
        if (name == "content-length") {
            auto n = kestrum_sys::text::decimal(value);
            if (!n || (length && *length != *n)) return std::nullopt;
            length = n;
        } else if (!kq && name == "x-kq")
            kq = value;
        else {
            for (auto& p : picks) {
                if (!*p.slot && name == p.name) {
                    *p.slot = std::string(value);
                    break;
                }
            }
        }
    }
    req.kq = kq && *kq == "1";

    if (length && *length > max_body) return std::nullopt;
    std::uint64_t body_length = length.value_or(0);
    req.body.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(body_length, chunk)));
    for (std::uint64_t i = 0; i < body_length; ++i) {
        char c = 0;
        if (in.next(c) != Capped::Got::byte) return std::nullopt;
        req.body += c;
    }
    return req;
}

// A status outside this list gives nullopt, which makes head_of() fail, so a new status must be
// added here before it can be sent.
std::optional<std::string_view> status_text(std::uint16_t status) {
    switch (status) {
        case 200:
            return "200 OK";
        case 202:
            return "202 Accepted";
        case 206:
            return "206 Partial Content";
        case 304:
            return "304 Not Modified";
        case 400:
            return "400 Bad Request";
        case 403:
            return "403 Forbidden";
        case 404:
            return "404 Not Found";
        case 405:
            return "405 Method Not Allowed";
        case 409:
            return "409 Conflict";
        case 416:
            return "416 Range Not Satisfiable";
        case 500:
            return "500 Internal Server Error";
        case 503:
            return "503 Service Unavailable";
        default:
            return std::nullopt;
    }
}

bool header_value_ok(std::string_view value) {
    return std::none_of(value.begin(), value.end(), [](char c) {
        // Where char is signed, bytes from 0x80 up are negative and would pass for control
        // characters without this cast. Tab is below 0x20 and is refused too.
        auto u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7F;
    });
}

namespace {

// Answers up to this size go out in the same write as their head: a separate small segment
// would wait for the peer's delayed acknowledgement of the head.
constexpr std::uint64_t small_body = 64 * 1024;

// For a file this is the length asked for, not checked against the file's real size.
std::uint64_t content_length(const Response& r) {
    if (auto* body = std::get_if<std::string_view>(&r.content)) return body->size();
    return std::get<FilePart>(r.content).length;
}

// Returns an error instead of a partial head, so a control character in a value can neither end
// its line early nor reach the stream.
std::expected<std::string, std::string> head_of(const Response& r) {
    auto text = status_text(r.status);
    if (!text) return std::unexpected("no status text for " + std::to_string(r.status));
    if (!header_value_ok(r.type)) return std::unexpected("content type holds a control character");
    std::string h;
    h.reserve(320);
    h += "HTTP/1.1 ";
    h += *text;
    h += "\r\n";
    if (!r.type.empty()) {
        h += "Content-Type: ";
        h += r.type;
        h += "\r\n";
    }
    // A 304 has no body, and a length of 0 here could be taken for the size of the resource
    // itself.
    if (r.status != 304) {
        h += "Content-Length: ";
        h += std::to_string(content_length(r));
        h += "\r\n";
    }
    h += r.cache == Cache::no_cache ? "Cache-Control: no-cache\r\n" : "Cache-Control: no-store\r\n";
    if (!r.type.empty()) h += "X-Content-Type-Options: nosniff\r\n";
    for (const auto& [name, value] : r.headers) {
        if (!header_value_ok(value)) return std::unexpected("header value holds a control character");
        h += name;
        h += ": ";
        h += value;
        h += "\r\n";
    }
    h += "Connection: close\r\n\r\n";
    return h;
}

}  // namespace

std::expected<void, std::string> send(kestrum_sys::net::Stream& conn, const Response& r) {
    auto head = head_of(r);
    if (!head) return std::unexpected(head.error());
    std::uint64_t length = content_length(r);
    if (r.head_only || length == 0 || r.status == 304) return conn.write_all(*head);
    if (auto* body = std::get_if<std::string_view>(&r.content)) {
        if (length > small_body) {
            if (auto w = conn.write_all(*head); !w) return w;
            return conn.write_all(*body);
        }
        *head += *body;
        return conn.write_all(*head);
    }
    const FilePart& part = std::get<FilePart>(r.content);
    if (!part.file) return std::unexpected("no file to send");
    if (length > small_body) {
        if (auto w = conn.write_all(*head); !w) return w;
        return conn.send_file(*part.file, part.offset, part.length);
    }
    std::size_t at = head->size();
    head->resize(at + static_cast<std::size_t>(length));
    auto got = part.file->read(part.offset, std::span<char>(head->data() + at, static_cast<std::size_t>(length)));
    if (!got) return std::unexpected("cannot read the file");
    if (*got != length) return std::unexpected("the file ended early");
    return conn.write_all(*head);
}

std::expected<void, std::string> respond(kestrum_sys::net::Stream& conn, std::uint16_t status,
                                         std::string_view content_type, std::string_view body) {
    Response r;
    r.status = status;
    r.type = content_type;
    r.headers.push_back({"Referrer-Policy", "no-referrer"});
    // No other page may frame the manager's, nor hold its answers in a frame of its own.
    r.headers.push_back({"X-Frame-Options", "DENY"});
    r.headers.push_back({"Content-Security-Policy", "frame-ancestors 'none'"});
    r.content = body;
    return send(conn, r);
}

}  // namespace kestrum_http
