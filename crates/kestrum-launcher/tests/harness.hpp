#pragma once
// Test helpers: sticks in unique temporary folders, the real launcher program started on
// port 0, curl and raw sockets to speak to it.
#include "kestrum_sys/net.hpp"
#include "kestrum_sys/proc.hpp"

#include <gtest/gtest.h>

#include "kestrum_test/tree.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves this declaration to the program; start() builds the child's environment from it.
extern char** environ;

namespace harness {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;

// KESTRUM_BINARY_DIR has to be defined by the build as the path of the build folder.
inline stdfs::path launcher_exe() {
    return stdfs::path(KESTRUM_BINARY_DIR) / "crates/kestrum-launcher/kestrum-launcher";
}

inline stdfs::path fixture(const std::string& name) { return kestrum_test::fixture(name); }

// A stick root in a temporary folder, removed at the end.
struct Stick {
    kestrum_test::Tree tree;
    stdfs::path root = tree.root();
    void put(const std::string& rel, const std::string& bytes) const { kestrum_test::put(root / rel, bytes); }
    void copy(const std::string& rel, const std::string& fixture_name) const {
        auto p = root / rel;
        stdfs::create_directories(p.parent_path());
        stdfs::copy_file(fixture(fixture_name), p, stdfs::copy_options::overwrite_existing);
    }
};

// The launcher program as a child with its standard output on a pipe.
class Launcher {
public:
    Launcher(const stdfs::path& root, std::vector<std::string> extra = {}, const stdfs::path& runtime = {},
             bool wait_banner = true)
        : runtime_(runtime.empty() ? own_runtime_.emplace().root() : runtime) {
        std::vector<std::string> args = {launcher_exe().string(), "--root", root.string(), "--port", "0", "--no-open"};
        for (auto& e : extra) args.push_back(e);
        start(args);
        if (wait_banner) {
            auto l = read_until(" · open http://127.0.0.1:", 20s);
            if (!l) {
                ADD_FAILURE() << "no banner; output so far: " << out_;
                return;
            }
            auto at = l->rfind(':');
            port = static_cast<std::uint16_t>(std::stoi(l->substr(at + 1)));
        }
    }
    // Any command line; port stays 0. With a prefix (such as "ip netns exec NS") the
    // program runs under it, and the banner is awaited as above.
    Launcher(std::vector<std::string> args, const stdfs::path& runtime, std::vector<std::string> prefix = {})
        : runtime_(runtime) {
        args.insert(args.begin(), launcher_exe().string());
        if (!prefix.empty()) {
            args.insert(args.begin(), prefix.begin(), prefix.end());
            start(args);
            if (auto l = read_until(" · open http://127.0.0.1:", 20s))
                port = static_cast<std::uint16_t>(std::stoi(l->substr(l->rfind(':') + 1)));
            return;
        }
        start(args);
    }
    ~Launcher() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            int st = 0;
            ::waitpid(pid_, &st, 0);
        }
        if (fd_ >= 0) ::close(fd_);
    }
    Launcher(const Launcher&) = delete;
    Launcher& operator=(const Launcher&) = delete;

    // The first line of output containing `what`, reading more as it arrives.
    std::optional<std::string> read_until(const std::string& what, std::chrono::milliseconds limit) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (true) {
            // All output so far is searched again in each round, so a line that arrived during an
            // earlier call is found too.
            std::istringstream in(out_);
            std::string l;
            // A last line without its newline ends the stream, and good() is then false. So a
            // banner cut off in the middle of the port is not returned but read on to its end.
            while (std::getline(in, l))
                if (l.find(what) != std::string::npos && in.good()) return l;
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            // Once the pipe is closed nothing more can come, so there is no waiting for the
            // deadline.
            if (left.count() <= 0 || fd_ < 0) return std::nullopt;
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            char buf[4096];
            ssize_t n = ::read(fd_, buf, sizeof buf);
            if (n <= 0) {
                ::close(fd_);
                fd_ = -1;
                continue;
            }
            out_.append(buf, static_cast<std::size_t>(n));
        }
    }

    // The exit code once the program ends within the limit; nothing when it still runs.
    std::optional<int> wait_exit(std::chrono::milliseconds limit) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            int st = 0;
            pid_t w = ::waitpid(pid_, &st, WNOHANG);
            if (w == pid_) {
                // A collected id may be given to a new process, so the destructor must not signal
                // it.
                pid_ = -1;
                // Fetches what is still in the pipe, so that output() is complete when the exit
                // code is returned.
                drain();
                // A child ended by a signal has no exit code and gives -1.
                return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
            }
            std::this_thread::sleep_for(10ms);
        }
        return std::nullopt;
    }

    const std::string& output() const { return out_; }
    const stdfs::path& runtime() const { return runtime_; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port) + "/"; }

    std::uint16_t port = 0;

private:
    void start(const std::vector<std::string>& args) {
        int p[2];
        // Both ends close by themselves when the child starts its program; only the copy made as
        // descriptor 1 below lacks the flag and stays open. Standard error is not redirected and
        // goes where the test's own goes.
        if (::pipe2(p, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, p[1], 1);
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        std::vector<std::string> env;
        // The inherited entry is left out (its name and equals sign are 16 characters), since with
        // two entries of one name it would be unclear which the child sees.
        for (char** e = environ; *e; ++e)
            if (std::string_view(*e).substr(0, 16) != "XDG_RUNTIME_DIR=") env.emplace_back(*e);
        env.push_back("XDG_RUNTIME_DIR=" + runtime_.string());
        std::vector<char*> argv, envp;
        std::vector<std::string> a = args;
        // The pointers lead into `a` and `env`, so neither may change from here until the spawn
        // returns.
        for (auto& s : a) argv.push_back(s.data());
        argv.push_back(nullptr);
        for (auto& s : env) envp.push_back(s.data());
        envp.push_back(nullptr);
        if (::posix_spawnp(&pid_, a[0].c_str(), &fa, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
        ::close(p[1]);
        // With the parent's writing end closed just above, the pipe ends when the child's side
        // does; otherwise drain() would wait forever.
        fd_ = p[0];
    }
    void drain() {
        while (fd_ >= 0) {
            char buf[4096];
            ssize_t n = ::read(fd_, buf, sizeof buf);
            if (n <= 0) {
                ::close(fd_);
                fd_ = -1;
            } else {
                out_.append(buf, static_cast<std::size_t>(n));
            }
        }
    }

    // A folder of its own unless the test gave one; made before runtime_ names it.
    std::optional<kestrum_test::Tree> own_runtime_;
    stdfs::path runtime_;
    pid_t pid_ = -1;
    int fd_ = -1;
    std::string out_;
};

struct Answer {
    int status = 0;
    std::map<std::string, std::string> headers;  // names lower-cased
    std::string head;
    std::string body;
    bool has(const std::string& name) const { return headers.count(name) != 0; }
    // A missing header and an empty one both give an empty string; has() tells them apart.
    std::string h(const std::string& name) const {
        auto it = headers.find(name);
        return it == headers.end() ? std::string() : it->second;
    }
};

inline Answer parse(const std::string& raw) {
    Answer a;
    auto end = raw.find("\r\n\r\n");
    a.head = raw.substr(0, end);
    // Without a blank line everything counts as head and the body is empty.
    a.body = end == std::string::npos ? std::string() : raw.substr(end + 4);
    std::istringstream in(a.head);
    std::string l;
    bool first = true;
    while (std::getline(in, l)) {
        if (!l.empty() && l.back() == '\r') l.pop_back();
        // In "HTTP/1.1 200 OK" the status takes the offsets 9 to 11, hence the least length of 12.
        if (first) {
            first = false;
            // Anything but a status line (also raw()'s own failure texts) leaves the status 0.
            if (l.size() >= 12 && l.starts_with("HTTP/")) std::from_chars(l.data() + 9, l.data() + 12, a.status);
            continue;
        }
        auto c = l.find(':');
        if (c == std::string::npos) continue;
        std::string name = l.substr(0, c);
        for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        std::string v = l.substr(c + 1);
        while (!v.empty() && v.front() == ' ') v.erase(0, 1);
        // emplace keeps the first value when a header is repeated.
        a.headers.emplace(name, v);
    }
    return a;
}

// curl with the arguments and the URL; the whole answer as sent (curl -i). With a network
// namespace name, curl runs inside that namespace.
inline Answer curl(const std::string& url, std::vector<std::string> args = {}, const std::string& netns = "") {
    std::vector<std::string> all;
    if (!netns.empty()) all = {"netns", "exec", netns, "curl"};
    // --path-as-is keeps curl from resolving "../" before sending, and --noproxy ignores proxies
    // set in the environment.
    for (const char* a : {"-s", "-i", "--max-time", "20", "--path-as-is", "--noproxy", "*"}) all.push_back(a);
    for (auto& a : args) all.push_back(a);
    all.push_back(url);
    kestrum_sys::proc::Options o;
    o.out_cap = 64 << 20;
    // Longer than curl's own 20 seconds, so that curl normally gives up first.
    o.timeout = 30s;
    auto r = kestrum_sys::proc::run(netns.empty() ? "curl" : "ip", all, o);
    if (!r) return {};
    return parse(r->out);
}

// Sends the bytes on a fresh connection and reads until the server closes.
inline std::string raw(std::uint16_t port, const std::string& bytes, std::chrono::milliseconds limit = 15s,
                       const std::string& host = "127.0.0.1") {
    auto s = kestrum_sys::net::connect(host, port, 2s);
    if (!s) return "connect failed";
    s->set_read_timeout(limit);
    if (!bytes.empty() && !s->write_all(bytes)) return "write failed";
    std::string out;
    char buf[8192];
    while (true) {
        auto n = s->read_some(std::span<char>(buf, sizeof buf));
        // A failed or timed-out read ends the loop just as a close does, and what came before it
        // is returned.
        if (!n || *n == 0) break;
        out.append(buf, *n);
    }
    return out;
}

inline std::string get_req(const std::string& path, const std::string& extra = "",
                           const std::string& host = "127.0.0.1") {
    // `extra` must consist of whole header lines, each with its own \r\n, because the blank line
    // follows directly.
    return "GET " + path + " HTTP/1.1\r\nHost: " + host + "\r\n" + extra + "\r\n";
}

// Whether the server has sent something on the connection or ended it, looked at without
// waiting (a byte that came is taken).
inline bool answered_or_closed(kestrum_sys::net::Socket& s) {
    char c;
    auto n = s.read_now(std::span<char>(&c, 1));
    return !n || n->has_value();
}

// Connections that hold a server's attention without finishing a request: silent ones that
// send nothing, then trickling ones that send half a head.
struct Crowd {
    std::vector<kestrum_sys::net::Socket> socks;
    Crowd(std::uint16_t port, int silent, int trickling) {
        for (int i = 0; i < silent + trickling; ++i) {
            auto s = kestrum_sys::net::connect("127.0.0.1", port, 5s);
            if (!s) {
                ADD_FAILURE() << "crowd connect " << i << ": " << s.error();
                return;
            }
            if (i >= silent && !s->write_all("GET /api/state HTTP/1.1\r\nX-Slow: ")) ADD_FAILURE() << "crowd write";
            socks.push_back(std::move(*s));
        }
    }
    // How many the server has answered or closed: none of them has sent a whole request.
    int cut_off() { return static_cast<int>(std::count_if(socks.begin(), socks.end(), answered_or_closed)); }
};

}  // namespace harness
