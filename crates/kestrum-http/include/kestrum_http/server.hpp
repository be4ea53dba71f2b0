#pragma once
// The accept loop under both servers. Idle workers wait in accept; one that takes a
// connection whose head came with it answers it at once. A head that has not come within a
// moment goes to the one thread that watches every unfinished head, and the connection gets
// a worker again only once its whole head has arrived (or it ended, or its time ran out), so
// slow and silent clients hold no worker. After the answer a peer that may still be sending
// goes back to that thread, which waits for its last bytes before it closes.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>

#include "kestrum_http/http.hpp"
#include "kestrum_sys/net.hpp"

namespace kestrum_http::server {

struct Limits {
    // Requests answered at once; while all of them are busy, new connections wait in the
    // system's listen queue and complete heads for a free worker.
    unsigned workers = 64;
    // Connections still sending their heads or waiting for a worker. Past them the one that
    // has been sending its head longest is closed.
    unsigned waiting = 512;
    // Workers one peer address may hold at once (0: no bound); a request past them is
    // closed unanswered, so that one device cannot take a shared listener from the others.
    unsigned per_peer = 0;
    // Connections of one peer address still sending their heads or waiting for a worker (0: no
    // bound); one past them is closed as it is accepted, so that one device cannot take the
    // waiting places from the others.
    unsigned waiting_per_peer = 0;
    // The whole request, counted from its accept; a head still incomplete then goes to a
    // worker as a failed read.
    std::chrono::milliseconds read{10000};
    // The longest a write may go without the peer taking a byte (0: no limit).
    std::chrono::milliseconds write{0};
    // How long an answered connection waits for the peer's last bytes before it closes.
    std::chrono::milliseconds drain{1000};
    // The largest request body read.
    std::size_t max_body = 0;
};

// Answers one request: the connection with its time limits set, and the request read from it
// or nothing when it was malformed, too large, cut short or too slow (answer 400 then). What
// it writes leaves in full segments; the last part goes once the answer is over and the server
// ends the connection, so the answer's end and the connection's end travel together.
using Handler = std::function<void(kestrum_sys::net::Socket& conn, const std::optional<Request>& req)>;

// Serves the listener until `stop` (given only for a listener that is ever to end) is set; it
// is looked at whenever the loop wakes, a new connection among others. Then closes the
// listener and every connection without a worker; those with one are answered to the end.
void run(kestrum_sys::net::Listener listener, const Limits& limits, Handler handler,
         std::shared_ptr<std::atomic<bool>> stop);

}  // namespace kestrum_http::server
