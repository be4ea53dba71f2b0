/*
 * Starts the launcher: reads the arguments, settles the stick root, then either hands over to an
 * instance already running for that root or becomes the server itself. The check for a running
 * instance comes before the bind, and the bind before the hint file and the URL, because only the
 * bound listener knows the real port. The scan runs on its own thread and shares one State with
 * the serving loop, so requests are answered while the stick is still being read. Each exit in
 * main goes through finish.
 */
#include "kestrum_launcher/launcher.hpp"

#include "kestrum_launcher/api.hpp"
#include "kestrum_launcher/ctl.hpp"
#include "kestrum_launcher/lan.hpp"
#include "kestrum_launcher/serve.hpp"
#include "kestrum_lib/hello.hpp"
#include "kestrum_sys/fs.hpp"
#include "kestrum_sys/net.hpp"
#include "kestrum_sys/proc.hpp"
#include "kestrum_sys/unicode.hpp"
#include "kestrum_sys/version.hpp"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <system_error>
#include <thread>

namespace kestrum_launcher {

namespace sfs = kestrum_sys::fs;
namespace net = kestrum_sys::net;

namespace {

// _Exit need not flush stdio, so both streams are flushed first or the last message could be lost.
[[noreturn]] void finish(int code) {
    std::fflush(stdout);
    std::fflush(stderr);
    // Other threads may still be serving; end without running their destructors.
    std::_Exit(code);
}

}  // namespace

std::string usage() {
    return "usage: kestrum-launcher [--root DIR] [--port N] [--lan] [--no-open]\n"
           "  --root DIR  stick root (default: the folder above launcher/, or the binary's folder)\n"
           "  --port N    port to try first (default 8737, falls back to any free port)\n"
           "  --lan       share on this network at start (phones/TVs; the page can switch it too)\n"
           "  --no-open   do not open a browser\n"
           "  --version   print the version and quit";
}

// Stops at the first argument it can't use and returns the message to print; a repeated option
// overwrites the earlier one. Stop's defaults send the text to stderr with exit code 2, while the
// version text asks for stdout and 0.
std::expected<Options, Stop> parse_args(const std::vector<std::string>& args) {
    if (!args.empty() && (args[0] == "--version" || args[0] == "-V"))
        return std::unexpected(Stop{"kestrum-launcher " + std::string(kestrum_sys::build::version), true, 0});
    Options o;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--root") {
            if (i + 1 >= args.size()) return std::unexpected(Stop{"--root needs a folder"});
            o.root = sfs::from_utf8(args[++i]);
        } else if (a == "--port") {
            // i moves past the value only once it has parsed, and a missing value takes the same
            // error path as a bad one.
            auto p = i + 1 < args.size() ? ctl::parse_port(args[i + 1]) : std::nullopt;
            if (!p) return std::unexpected(Stop{"--port needs a number"});
            o.port = *p;
            ++i;
        } else if (a == "--lan") {
            o.lan = true;
        } else if (a == "--no-open") {
            o.open = false;
        } else if (a == "-h" || a == "--help") {
            return std::unexpected(Stop{usage()});
        } else {
            return std::unexpected(Stop{"unknown argument " + a + "\n" + usage()});
        }
    }
    return o;
}

std::filesystem::path default_root(const std::optional<std::filesystem::path>& exe) {
    std::filesystem::path folder = ".";
    if (exe && exe->has_parent_path() && !exe->parent_path().empty()) folder = exe->parent_path();
    std::string last = sfs::to_utf8(folder.filename());
    // "/s/LAUNCHER/kestrum-launcher" gives "/s". A relative "launcher/kestrum-launcher" has no
    // named parent, so the launcher folder itself is kept rather than an empty path.
    if (kestrum_sys::unicode::ascii_lower(last) == "launcher" && folder.has_parent_path() &&
        !folder.parent_path().empty() && folder.parent_path() != folder)
        return folder.parent_path();
    return folder;
}

void open_browser(const std::string& url) {
    if (!kestrum_sys::proc::open_browser(url)) kestrum_sys::proc::print(stdout, "open " + url + " in a browser\n");
}

int main(int argc, char** argv) {
    kestrum_sys::proc::utf8_console();
    net::ignore_sigpipe();
    auto opts = parse_args(kestrum_sys::proc::args(argc, argv));
    if (!opts) {
        kestrum_sys::proc::print(opts.error().to_stdout ? stdout : stderr, opts.error().text + "\n");
        finish(opts.error().code);
    }
    std::filesystem::path root = opts->root ? *opts->root : default_root(sfs::self_exe());
    // A mistyped root would otherwise be served as an empty library, as if the stick held nothing.
    if (auto m = sfs::stat(root); opts->root && (!m || m->type != sfs::Type::dir)) {
        kestrum_sys::proc::print(stderr, "--root needs a folder; " + sfs::to_utf8(root) + " is not one\n");
        finish(2);
    }
    std::string id = ctl::root_id(root);

    // Without this check a second start for the same root would fall back to another port and
    // serve the stick twice.
    if (auto port = ctl::running(opts->port, id)) {
        std::string url = "http://127.0.0.1:" + std::to_string(*port) + "/";
        kestrum_sys::proc::print(stdout, "already running for " + sfs::to_utf8(root) + " · open " + url + "\n");
        if (opts->open) open_browser(url);
        finish(0);
    }

    auto listener = net::Listener::bind("127.0.0.1", opts->port);
    // Port 0 lets the system pick a free port.
    if (!listener) listener = net::Listener::bind("127.0.0.1", 0);
    if (!listener) {
        kestrum_sys::proc::print(stderr, "cannot listen on 127.0.0.1: " + listener.error() + "\n");
        finish(1);
    }
    // After the fallback, or with --port 0, the bound port differs from the one asked for.
    std::uint16_t port = listener->port() ? listener->port() : opts->port;
    (void)ctl::write_hint(id, port);
    std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
    kestrum_sys::proc::print(stdout, kestrum_lib::hello() + " · open " + url + "\n");

    auto state = std::make_shared<serve::State>();
    state->root = root;
    state->id = id;
    state->lan_ip = lan::lan_ip;
    // Ends the process from whichever thread calls it.
    state->quit = [] { finish(0); };
    state->port = port;
    state->serve_share = serve::run;

    try {
        // The lambda's copy of state keeps it alive for the detached thread.
        std::thread([state] { ctl::Slot::fill(state->slot, state); }).detach();
    } catch (const std::system_error&) {
        kestrum_sys::proc::print(stderr, "failed to spawn thread\n");
        finish(1);
    }

    // A failed share is only reported; the local server starts regardless.
    if (opts->lan) {
        if (auto ip = lan::lan_ip()) {
            if (auto on = api::lan_on(state, *ip); !on) {
                kestrum_sys::proc::print(stdout, "LAN: cannot share: " + on.error() + "\n");
            } else {
                auto shown = state->lan.shown();
                kestrum_sys::proc::print(stdout,
                                         lan::lan_line(shown ? std::optional(shown->first) : std::nullopt) + "\n");
            }
        } else {
            kestrum_sys::proc::print(stdout, lan::lan_line(std::nullopt) + "\n");
        }
    }
    if (opts->open) open_browser(url);
    // The null stop flag marks this as the local listener, which serve::run leaves without
    // per-peer limits.
    serve::run(std::move(*listener), state, nullptr);
    finish(0);
}

}  // namespace kestrum_launcher
