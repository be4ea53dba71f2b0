/*
 * Keeps one manager process running for the life of an object and lets a test talk to it. The
 * constructor spawns the child, waits for its address line and cuts the port and token out of it;
 * the request methods build on those two values. Output from the child goes through one read loop
 * into one buffer, so text that arrived while waiting for the address is still there later. The
 * destructor kills and reaps the child and closes the pipe.
 */
#pragma once
// The real manager program started with --no-open --port 0, spoken to with curl; the
// launcher tests' helpers (curl, raw sockets, temporary folders) are shared.
#include "../../kestrum-launcher/tests/harness.hpp"

namespace server {

using namespace harness;

inline stdfs::path manager_exe() { return stdfs::path(KESTRUM_BINARY_DIR) / "crates/kestrum-manager/kestrum-manager"; }

// The manager as a child with its standard output on a pipe and extra environment variables,
// in the given working folder (the test's own when empty).
class Manager {
public:
    // Failure shows in the members: port stays 0 and token empty. A missing line within 20 seconds
    // also fails the test, while a line without the expected address just returns.
    explicit Manager(std::vector<std::pair<std::string, std::string>> env, std::vector<std::string> extra = {},
                     const stdfs::path& work = {}) {
        std::vector<std::string> args = {manager_exe().string(), "--no-open", "--port", "0"};
        for (auto& e : extra) args.push_back(e);
        start(args, env, work);
        auto l = read_line("manager API on ", 20s);
        if (!l) {
            ADD_FAILURE() << "no address line; output so far: " << out_;
            return;
        }
        line = *l;
        auto at = l->find("http://127.0.0.1:");
        auto hash = l->find("/#t=");
        if (at == std::string::npos || hash == std::string::npos) return;
        port = static_cast<std::uint16_t>(std::stoi(l->substr(at + 17, hash - at - 17)));
        token = l->substr(hash + 4, 32);
    }
    ~Manager() {
        // The guard matters: kill with -1 would signal every process the user may signal.
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            int st = 0;
            ::waitpid(pid_, &st, 0);
        }
        if (fd_ >= 0) ::close(fd_);
    }
    // A copy would kill the same process and close the same descriptor a second time.
    Manager(const Manager&) = delete;
    Manager& operator=(const Manager&) = delete;

    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }
    // curl with the token header and the given arguments.
    Answer call(const std::string& path, std::vector<std::string> args = {}) const {
        args.insert(args.begin(), {"-H", "X-Kq-Token: " + token});
        return curl(url(path), args);
    }
    // A POST of the form fields (each "name=value", sent url-encoded) with the token.
    Answer post(const std::string& path, const std::vector<std::string>& fields) const {
        std::vector<std::string> args;
        for (auto& f : fields) args.insert(args.end(), {"--data-urlencode", f});
        // Form data makes curl send a POST by itself; without fields the method has to be named.
        if (fields.empty()) args = {"-X", "POST"};
        return call(path, args);
    }
    const std::string& output() {
        (void)read_line("\x01", 50ms);
        return out_;
    }

    std::string line;
    std::string token;
    std::uint16_t port = 0;

private:
    // Searches all output so far and gives the whole line holding the text, once its line break
    // has arrived.
    std::optional<std::string> read_line(const std::string& what, std::chrono::milliseconds limit) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (true) {
            auto at = out_.find(what);
            if (at != std::string::npos) {
                auto end = out_.find('\n', at);
                if (end != std::string::npos) {
                    auto begin = out_.rfind('\n', at);
                    begin = begin == std::string::npos ? 0 : begin + 1;
                    return out_.substr(begin, end - begin);
                }
            }
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            // Checked after the search, so text from the last read before the pipe closed is still
            // found.
            if (left.count() <= 0 || fd_ < 0) return std::nullopt;
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            char buf[4096];
            ssize_t n = ::read(fd_, buf, sizeof buf);
            // End of output or a read error; -1 stops later reads and a second close.
            if (n <= 0) {
                ::close(fd_);
                fd_ = -1;
                continue;
            }
            out_.append(buf, static_cast<std::size_t>(n));
        }
    }
    void start(const std::vector<std::string>& args, const std::vector<std::pair<std::string, std::string>>& extra,
               const stdfs::path& work) {
        int p[2];
        // The child's copy on descriptor 1 loses the close-on-exec flag, so its output survives
        // the exec while both original ends close.
        if (::pipe2(p, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, p[1], 1);
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        if (!work.empty()) posix_spawn_file_actions_addchdir_np(&fa, work.c_str());
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            std::string_view v(*e);
            bool replaced = false;
            for (auto& [k, val] : extra)
                if (v.starts_with(k + "=")) replaced = true;
            // Inherited KQ_ variables are dropped so the tester's own settings do not reach the
            // child; those in extra are added below.
            if (!replaced && !v.starts_with("KQ_")) env.emplace_back(v);
        }
        for (auto& [k, v] : extra) env.push_back(k + "=" + v);
        std::vector<char*> argv, envp;
        std::vector<std::string> a = args;
        // argv and envp point into these strings, so a and env must stay unchanged until the
        // spawn.
        for (auto& s : a) argv.push_back(s.data());
        argv.push_back(nullptr);
        for (auto& s : env) envp.push_back(s.data());
        envp.push_back(nullptr);
        if (::posix_spawn(&pid_, a[0].c_str(), &fa, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
        ::close(p[1]);
        fd_ = p[0];
    }

    pid_t pid_ = -1;
    int fd_ = -1;
    std::string out_;
};

// The text of a JSON string member (no escapes in what the tests look for), or "".
inline std::string member(const std::string& json, const std::string& key) {
    auto at = json.find("\"" + key + "\":\"");
    if (at == std::string::npos) return "";
    // Skips both quotes of the key, the colon and the opening quote: 4 characters.
    at += key.size() + 4;
    return json.substr(at, json.find('"', at) - at);
}

}  // namespace server
