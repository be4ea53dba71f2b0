/*
 * Starts child processes through posix_spawnp and finds programs on the search path. Both run and
 * start go through spawn, which hands back a pid that its caller must reap. run drains the pipes
 * under one deadline, then waits for the child or kills it; start discards the output and leaves
 * the reaping to a detached thread. Failing to start is an error text, while a timeout or cut
 * output is a flag in Result.
 */
#include "kestrum_sys/proc.hpp"

#include "kestrum_sys/env.hpp"
#include "kestrum_sys/error.hpp"
#include "kestrum_sys/fs.hpp"
#include "../proc_rules.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <thread>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;

namespace kestrum_sys::proc {

using detail::browser_safe;

namespace {

// Owns the descriptor steps for one spawn. The destructor checks ok because a list whose init
// failed must not be destroyed.
struct Actions {
    posix_spawn_file_actions_t fa;
    bool ok = false;
    Actions() { ok = posix_spawn_file_actions_init(&fa) == 0; }
    ~Actions() {
        if (ok) posix_spawn_file_actions_destroy(&fa);
    }
};

// Copies this process's environment without the names in extra, then adds extra. With PATH in
// extra, PATH=/bin is dropped, but PATHEXT=x stays because an E, not an equals sign, follows the
// four matched characters.
std::vector<std::string> merged_env(const std::vector<std::pair<std::string, std::string>>& extra) {
    std::vector<std::string> out;
    for (char** e = environ; e && *e; ++e) {
        std::string_view v(*e);
        bool replaced = std::any_of(extra.begin(), extra.end(), [&](const auto& kv) {
            return v.size() > kv.first.size() && v.substr(0, kv.first.size()) == kv.first && v[kv.first.size()] == '=';
        });
        if (!replaced) out.emplace_back(v);
    }
    for (const auto& [k, val] : extra) out.push_back(k + "=" + val);
    return out;
}

// Starts the child; out_fd receives the read end of its standard output when capture is set.
std::expected<pid_t, std::string> spawn(const std::filesystem::path& program, const std::vector<std::string>& args,
                                        const std::vector<std::pair<std::string, std::string>>& env, int* out_fd,
                                        bool keep_stderr, int* err_fd = nullptr) {
    int pipefd[2] = {-1, -1};
    int errpipe[2] = {-1, -1};
    auto close_all = [&] {
        for (int fd : {pipefd[0], pipefd[1], errpipe[0], errpipe[1]})
            if (fd >= 0) ::close(fd);
    };
    // Close-on-exec keeps the pipe ends out of other children; a write end held elsewhere would
    // keep run from seeing end of file. The duplicates made on 1 and 2 below don't carry the flag.
    if ((out_fd && ::pipe2(pipefd, O_CLOEXEC) != 0) || (err_fd && ::pipe2(errpipe, O_CLOEXEC) != 0)) {
        // The message is built before close_all because close may change errno.
        std::string why = "pipe failed: " + error::text(errno);
        close_all();
        return std::unexpected(why);
    }
    Actions act;
    if (!act.ok) {
        close_all();
        return std::unexpected(std::string("cannot prepare the child"));
    }
    posix_spawn_file_actions_addopen(&act.fa, 0, "/dev/null", O_RDONLY, 0);
    if (out_fd)
        posix_spawn_file_actions_adddup2(&act.fa, pipefd[1], 1);
    else
        posix_spawn_file_actions_addopen(&act.fa, 1, "/dev/null", O_WRONLY, 0);
    if (err_fd)
        posix_spawn_file_actions_adddup2(&act.fa, errpipe[1], 2);
    else if (!keep_stderr)
        posix_spawn_file_actions_addopen(&act.fa, 2, "/dev/null", O_WRONLY, 0);

    // argv points into prog and copies, and envp into envs, so these strings must stay put until
    // posix_spawnp returns. copies is complete before its addresses are taken, since growth would
    // move the strings.
    std::string prog = program.native();
    std::vector<char*> argv;
    argv.push_back(prog.data());
    std::vector<std::string> copies(args.begin(), args.end());
    for (auto& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envs;
    std::vector<char*> envp;
    if (!env.empty()) {
        envs = merged_env(env);
        for (auto& e : envs) envp.push_back(e.data());
        envp.push_back(nullptr);
    }
    // Children start with default signal handling, whatever this process ignores.
    posix_spawnattr_t attr;
    bool attr_ok = posix_spawnattr_init(&attr) == 0;
    if (attr_ok) {
        sigset_t def;
        sigemptyset(&def);
        // An ignored signal stays ignored across exec, and a child ignoring SIGPIPE could go on
        // writing after its reader has left.
        sigaddset(&def, SIGPIPE);
        posix_spawnattr_setsigdefault(&attr, &def);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
    }
    pid_t pid = -1;
    // A name without a slash is looked up in PATH. The error number is the return value, not
    // errno.
    int rc = ::posix_spawnp(&pid, prog.c_str(), &act.fa, attr_ok ? &attr : nullptr, argv.data(),
                            env.empty() ? environ : envp.data());
    if (attr_ok) posix_spawnattr_destroy(&attr);
    // While the parent holds a write end, run can't read end of file. The -1 keeps close_all from
    // closing the same numbers again after a failed start.
    for (int* w : {&pipefd[1], &errpipe[1]}) {
        if (*w >= 0) ::close(*w);
        *w = -1;
    }
    if (rc != 0) {
        close_all();
        return std::unexpected("cannot start " + prog + ": " + error::text(rc));
    }
    if (out_fd) *out_fd = pipefd[0];
    if (err_fd) *err_fd = errpipe[0];
    return pid;
}

// A child ended by a signal has no exit code and gives -1.
int exit_code_of(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

}  // namespace

std::expected<Result, std::string> run(const std::filesystem::path& program, const std::vector<std::string>& args,
                                       const Options& opts) {
    int fd = -1, efd = -1;
    bool capture_err = opts.err_cap > 0;
    auto pid = spawn(program, args, opts.env, &fd, opts.keep_stderr, capture_err ? &efd : nullptr);
    if (!pid) return std::unexpected(pid.error());
    Result r;
    auto deadline = std::chrono::steady_clock::now() + opts.timeout;
    char buf[8192];
    // Standard output is slot 0 and standard error slot 1; a closed or absent pipe is -1.
    pollfd ps[2] = {{fd, POLLIN, 0}, {efd, POLLIN, 0}};
    std::string* into[2] = {&r.out, &r.err};
    std::size_t caps[2] = {opts.out_cap, opts.err_cap};
    bool stopped = false;
    while (ps[0].fd >= 0 || ps[1].fd >= 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            r.timed_out = true;
            break;
        }
        // poll skips negative descriptors. Waiting at most a second per round keeps the value
        // within int for a long timeout, and the next round recomputes what is left.
        int n = ::poll(ps, 2, static_cast<int>(std::min<long long>(left.count(), 1000)));
        if (n < 0 && errno != EINTR) break;
        if (n <= 0) continue;
        for (int i = 0; i < 2; ++i) {
            if (ps[i].fd < 0 || ps[i].revents == 0) continue;
            ssize_t got = ::read(ps[i].fd, buf, sizeof(buf));
            if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (got <= 0) {
                ::close(ps[i].fd);
                ps[i].fd = -1;
                continue;
            }
            // Bytes past the cap are still read and dropped, so the child doesn't block on a full
            // pipe. With a cap of 10 and 8 bytes held, room is 2, and a read of 5 appends 2.
            std::size_t room = caps[i] - std::min(caps[i], into[i]->size());
            into[i]->append(buf, std::min(static_cast<std::size_t>(got), room));
            if (i == 0 && static_cast<std::size_t>(got) > room) {
                r.truncated = true;
                stopped = opts.stop_past_cap;
            }
        }
        if (stopped) break;
    }
    for (auto& p : ps)
        if (p.fd >= 0) ::close(p.fd);
    int status = 0;
    if (!r.timed_out && !stopped) {
        // Output closed; the child itself may still linger, within what is left of the limit.
        while (true) {
            // A plain waitpid has no time limit, hence the polling with short sleeps up to the
            // deadline.
            pid_t w = ::waitpid(*pid, &status, WNOHANG);
            if (w == *pid) {
                r.exit_code = exit_code_of(status);
                return r;
            }
            if (w < 0 && errno != EINTR) return r;
            if (std::chrono::steady_clock::now() >= deadline) {
                r.timed_out = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    ::kill(*pid, SIGKILL);
    // SIGKILL can't be caught, so this blocking wait ends soon and collects the child; a signal
    // arriving here only repeats it.
    while (::waitpid(*pid, &status, 0) < 0 && errno == EINTR) {
    }
    r.exit_code = -1;
    return r;
}

// Success means only that the child was started; its output and exit status are discarded.
std::expected<void, std::string> start(const std::filesystem::path& program, const std::vector<std::string>& args) {
    auto pid = spawn(program, args, {}, nullptr, false);
    if (!pid) return std::unexpected(pid.error());
    // Reap the child when it ends so no zombie stays behind; without a thread it stays
    // until this process ends, which is harmless.
    pid_t p = *pid;
    try {
        std::thread([p] {
            int status = 0;
            while (::waitpid(p, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    } catch (const std::system_error&) {
    }
    return {};
}

std::filesystem::path system_program(std::string_view relative) { return std::filesystem::path(std::string(relative)); }

// The address travels as one argument with no shell in between. True says the launcher started,
// not that a page opened.
bool open_browser(const std::string& url) {
    if (!browser_safe(url)) return false;
    return start("xdg-open", {url}).has_value();
}

std::optional<std::filesystem::path> find_program(std::string_view name) {
    std::string path = env::get("PATH").value_or("");
    // A missing colon gives npos, which min clamps to the end; pos then becomes size + 1 and ends
    // the loop.
    for (std::size_t pos = 0; pos <= path.size();) {
        std::size_t end = std::min(path.find(':', pos), path.size());
        std::filesystem::path dir(path.substr(pos, end - pos));
        pos = end + 1;
        // Empty and relative entries would depend on the current directory, so /usr/bin::bin
        // yields only /usr/bin.
        if (!dir.is_absolute()) continue;
        auto cand = dir / std::string(name);
        struct stat st {};
        // Directories usually carry the execute bit too, so access alone would accept them.
        if (::stat(cand.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(cand.c_str(), X_OK) == 0) return cand;
    }
    return std::nullopt;
}

std::vector<std::string> args(int argc, char** argv) {
    std::vector<std::string> out;
    for (int i = 1; i < argc; ++i) out.emplace_back(argv[i]);
    return out;
}

void utf8_console() {}

void write_text(std::FILE* stream, std::string_view text) { std::fwrite(text.data(), 1, text.size(), stream); }

}  // namespace kestrum_sys::proc
