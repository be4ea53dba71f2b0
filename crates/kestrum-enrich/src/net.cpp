/*
 * Runs the curl program for each HTTPS request and turns its output into a status and a body. Both
 * get and online go through fetch, which keeps requests apart, finds curl, runs it under size and
 * time limits and hands the output to split_status. The start time in `last` is the only state
 * used between calls, so the spacing holds per Curl value, not across values.
 */
#include "kestrum_enrich/net.hpp"

#include <thread>
#include <vector>

#include "kestrum_enrich/mb.hpp"
#include "kestrum_sys/proc.hpp"
#include "kestrum_sys/text.hpp"
#include "kestrum_sys/unicode.hpp"

namespace kestrum_enrich::net {

namespace {

constexpr auto spacing = std::chrono::milliseconds(1100);
constexpr std::string_view user_agent = "kestrum/0.1 (offline media stick manager)";

// The first line of curl's error output, for a message of one line.
std::string first_line(std::string_view text) {
    auto end = text.find_first_of("\r\n");
    return kestrum_sys::unicode::lenient(text.substr(0, end));
}

}  // namespace

std::expected<std::pair<std::uint16_t, std::string>, std::string> split_status(std::string_view out) {
    // The last line feed is the one curl's "-w" format added; earlier ones belong to the body, so
    // "body\n\n200" gives "body\n".
    auto lf = out.rfind('\n');
    if (lf == std::string_view::npos) return std::unexpected(std::string("curl: no status"));
    std::string_view tail = out.substr(lf + 1);
    if (!kestrum_sys::unicode::is_valid(tail)) return std::unexpected(std::string("curl: bad status"));
    tail = kestrum_sys::unicode::trim(tail);
    // The bound keeps the cast to 16 bits below from losing anything: 70000 is refused.
    const auto status = kestrum_sys::text::decimal(tail, 65535);
    if (!status) return std::unexpected(std::string("curl: bad status"));
    return std::pair{static_cast<std::uint16_t>(*status), std::string(out.substr(0, lf))};
}

std::expected<std::pair<std::uint16_t, std::string>, std::string> Curl::fetch(const std::string& address,
                                                                              std::string_view limit, std::size_t cap) {
    if (last) {
        auto since = std::chrono::steady_clock::now() - *last;
        // The gap runs from start to start: 300 ms after the last start this sleeps 800 ms, and
        // after a transfer of 2 s not at all.
        if (since < spacing) std::this_thread::sleep_for(spacing - since);
    }
    // Set before curl is looked up and run, so a failed attempt also delays the next one.
    last = std::chrono::steady_clock::now();

    // Found on absolute PATH entries only, so no file in the current folder can stand in.
    auto program = kestrum_sys::proc::find_program("curl");
    if (!program) return std::unexpected(std::string("curl: the program curl was not found"));

    // "-q" must come first: it keeps a user's .curlrc from changing the transfer.
    std::vector<std::string> args = {"-q",
                                     "-sSL",
                                     "--proto",
                                     "=https",
                                     "--max-time",
                                     std::string(limit),
                                     "--max-filesize",
                                     std::to_string(cap),
                                     "-A",
                                     std::string(user_agent),
                                     "-w",
                                     "\n%{http_code}",
                                     "--",
                                     address};
    kestrum_sys::proc::Options o;
    o.out_cap = cap + 16;  // the body plus the status line curl appends
    o.stop_past_cap = true;
    o.err_cap = 4096;
    // A limit of "30" gives 40 s here and "8" gives 18 s; a limit that doesn't parse leaves 10 s.
    const auto secs = kestrum_sys::text::decimal(limit, 3600).value_or(0);
    o.timeout = std::chrono::seconds(secs + 10);  // curl's own limit normally ends it first
    auto r = kestrum_sys::proc::run(*program, args, o);
    if (!r) return std::unexpected("curl: " + r.error());
    // Checked first, so an oversized answer is reported as such whatever exit code came with it.
    if (r->truncated)
        return std::unexpected("the answer from " + address + " is over " + std::to_string(cap) + " bytes");
    if (r->timed_out)
        return std::unexpected("curl: no answer from " + address + " within " + std::string(limit) + " s");
    if (r->exit_code != 0)
        return std::unexpected("curl: exit " + std::to_string(r->exit_code) + ": " + first_line(r->err));
    return split_status(r->out);
}

std::expected<std::optional<std::string>, std::string> Curl::get(const std::string& address, std::size_t cap) {
    auto r = fetch(address, "30", cap);
    if (!r) return std::unexpected(r.error());
    auto [status, body] = std::move(*r);
    if (status >= 200 && status <= 299) return std::optional<std::string>(std::move(body));
    // An empty optional means the service has nothing at this address, which callers can tell from
    // a failed request.
    if (status == 404) return std::optional<std::string>();
    return std::unexpected("HTTP " + std::to_string(status) + " from " + address);
}

bool Curl::online() {
    auto r = fetch(mb::service_base() + "/ws/2/", "8", answer_cap);
    // A 404 still proves that the service answers; a 5xx status or a curl failure counts as
    // offline.
    return r && r->first >= 200 && r->first < 500;
}

}  // namespace kestrum_enrich::net
