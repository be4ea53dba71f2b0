/*
 * Starts child processes on Windows, finds programs, and passes text between UTF-8 and the wide
 * system calls. Both run and start go through spawn, which sets up the command line, environment
 * and standard handles and returns handles the caller must close. run then drains each pipe while
 * it waits with a time limit, joins the drain threads and only after that reads the exit code;
 * start drops the process handle at once and lets the child go on alone. A child that cannot be
 * started is reported as an error string.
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

#include <windows.h>
#include <shellapi.h>

namespace kestrum_sys::proc {

using detail::browser_safe;

namespace {

std::wstring widen(std::string_view s) { return fs::from_utf8(s).native(); }

std::string last_error_text(const char* what) {
    return std::string(what) + " failed: " + error::text(static_cast<long>(GetLastError()));
}

// Quoting by the rules CommandLineToArgvW and the C runtime use to split a command line.
void append_quoted(std::wstring& cmd, const std::wstring& arg) {
    // A backslash is special only in front of a quote, so an argument without blanks or quotes
    // goes in unchanged. An empty one still needs quotes, or it would vanish from the child's
    // list.
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        cmd += arg;
        return;
    }
    cmd += L'"';
    std::size_t slashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++slashes;
            continue;
        }
        // The run of backslashes is written only once the next character is known. Before a quote
        // it is doubled, plus one to escape the quote: two backslashes and a quote become five and
        // a quote.
        if (c == L'"')
            cmd.append(slashes * 2 + 1, L'\\');
        else
            cmd.append(slashes, L'\\');
        slashes = 0;
        cmd += c;
    }
    cmd.append(slashes * 2, L'\\');
    cmd += L'"';
}

std::wstring command_line(const std::filesystem::path& program, const std::vector<std::string>& args) {
    std::wstring cmd;
    append_quoted(cmd, program.native());
    for (const auto& a : args) {
        cmd += L' ';
        append_quoted(cmd, widen(a));
    }
    return cmd;
}

// The parent's environment with the given variables replaced, as a sorted block.
std::wstring env_block(const std::vector<std::pair<std::string, std::string>>& extra) {
    std::vector<std::wstring> vars;
    if (wchar_t* env = GetEnvironmentStringsW()) {
        // The block is a run of null-terminated strings ended by an empty one, so each step skips
        // a text and its terminator.
        for (wchar_t* p = env; *p;) {
            std::wstring v(p);
            p += v.size() + 1;
            vars.push_back(std::move(v));
        }
        FreeEnvironmentStringsW(env);
    }
    for (const auto& [k, val] : extra) {
        std::wstring key = widen(k);
        std::wstring prefix = key + L"=";
        // Names match without regard to case, so PATH replaces an inherited Path. The prefix holds
        // the equals sign, so TEMP leaves TEMPDIR alone. If extra names a variable twice, the last
        // value wins.
        std::erase_if(vars, [&](const std::wstring& v) {
            return v.size() >= prefix.size() &&
                   CompareStringOrdinal(v.c_str(), static_cast<int>(prefix.size()), prefix.c_str(),
                                        static_cast<int>(prefix.size()), TRUE) == CSTR_EQUAL;
        });
        vars.push_back(prefix + widen(val));
    }
    std::sort(vars.begin(), vars.end(), [](const std::wstring& a, const std::wstring& b) {
        return CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_LESS_THAN;
    });
    std::wstring block;
    for (const auto& v : vars) {
        block += v;
        block += L'\0';
    }
    block += L'\0';
    return block;
}

// The caller owns these handles. A read end stays null when its stream is not captured.
struct Spawned {
    HANDLE process = nullptr;
    HANDLE out_read = nullptr;
    HANDLE err_read = nullptr;
};

// Starts the child with only the given handles inherited, so that no other thread's pipe
// leaks into it and keeps that pipe open.
std::expected<Spawned, std::string> spawn(const std::filesystem::path& program, const std::vector<std::string>& args,
                                          const std::vector<std::pair<std::string, std::string>>& env, bool capture,
                                          bool keep_stderr, bool capture_err = false) {
    SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
    HANDLE nul_in =
        CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr);
    HANDLE nul_out =
        CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr);
    HANDLE out_read = nullptr, out_write = nullptr;
    HANDLE err_read = nullptr, err_write = nullptr;
    // Leaves out the read ends, which go to the caller on success and are closed separately on
    // failure.
    auto cleanup = [&] {
        if (nul_in != INVALID_HANDLE_VALUE) CloseHandle(nul_in);
        if (nul_out != INVALID_HANDLE_VALUE) CloseHandle(nul_out);
        if (out_write) CloseHandle(out_write);
        if (err_write) CloseHandle(err_write);
    };
    if (nul_in == INVALID_HANDLE_VALUE || nul_out == INVALID_HANDLE_VALUE) {
        cleanup();
        return std::unexpected(last_error_text("opening NUL"));
    }
    if (capture) {
        if (!CreatePipe(&out_read, &out_write, &sa, 0)) {
            cleanup();
            return std::unexpected(last_error_text("CreatePipe"));
        }
        SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
    }
    if (capture_err) {
        if (!CreatePipe(&err_read, &err_write, &sa, 0)) {
            if (out_read) CloseHandle(out_read);
            cleanup();
            return std::unexpected(last_error_text("CreatePipe"));
        }
        SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);
    }
    HANDLE err = capture_err ? err_write : nul_out;
    if (keep_stderr && !capture_err) {
        HANDLE e = GetStdHandle(STD_ERROR_HANDLE);
        HANDLE dup = nullptr;
        // The parent's standard error may not be inheritable, so the child gets an inheritable
        // duplicate. Without one, its errors go to NUL.
        if (e && e != INVALID_HANDLE_VALUE &&
            DuplicateHandle(GetCurrentProcess(), e, GetCurrentProcess(), &dup, 0, TRUE, DUPLICATE_SAME_ACCESS))
            err = dup;
    }
    HANDLE inherit[3] = {nul_in, capture ? out_write : nul_out, err};
    // With neither capture nor a kept standard error, output and error are the same NUL handle,
    // which is then listed once.
    DWORD n_inherit = inherit[2] == inherit[1] ? 2 : 3;

    SIZE_T attr_size = 0;
    // This call only reports the buffer size needed for one attribute; the next one fills the
    // buffer.
    InitializeProcThreadAttributeList(nullptr, 1, 0, &attr_size);
    std::vector<char> attr_buf(attr_size);
    auto attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attr_buf.data());
    // The attribute list refers to the inherit array instead of copying it, so the array must
    // outlive the CreateProcessW call.
    bool attrs_ok = InitializeProcThreadAttributeList(attrs, 1, 0, &attr_size) &&
                    UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit,
                                              n_inherit * sizeof(HANDLE), nullptr, nullptr);
    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof(si);
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = nul_in;
    si.StartupInfo.hStdOutput = inherit[1];
    si.StartupInfo.hStdError = err;
    si.lpAttributeList = attrs_ok ? attrs : nullptr;

    std::wstring cmd = command_line(program, args);
    std::wstring block;
    DWORD flags = CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW;
    if (attrs_ok) flags |= EXTENDED_STARTUPINFO_PRESENT;
    if (!env.empty()) block = env_block(env);
    PROCESS_INFORMATION pi{};
    // CreateProcessW may write into the command line, hence the mutable buffer. A null environment
    // gives the child the parent's own.
    BOOL ok = attrs_ok && CreateProcessW(program.c_str(), cmd.data(), nullptr, nullptr, TRUE, flags,
                                         env.empty() ? nullptr : block.data(), nullptr, &si.StartupInfo, &pi);
    std::string why = ok ? std::string() : last_error_text("CreateProcessW");
    if (attrs_ok) DeleteProcThreadAttributeList(attrs);
    if (err != nul_out && err != err_write) CloseHandle(err);
    // The parent's copies of the write ends must go now, or a drain would never see the end of its
    // pipe.
    cleanup();
    if (!ok) {
        if (out_read) CloseHandle(out_read);
        if (err_read) CloseHandle(err_read);
        return std::unexpected(why);
    }
    CloseHandle(pi.hThread);
    return Spawned{pi.hProcess, out_read, err_read};
}

}  // namespace

namespace {

struct Drain {
    HANDLE rd;
    std::size_t cap;
    std::string* into;
    bool* truncated;       // null for standard error
    HANDLE stop_past_cap;  // the child to kill once past the cap, or null
};

DWORD WINAPI drain_pipe(void* arg) {
    auto* d = static_cast<Drain*>(arg);
    char buf[8192];
    DWORD got = 0;
    // Reading goes on past the cap and drops the surplus, so that a child left running is not
    // blocked by a full pipe.
    while (ReadFile(d->rd, buf, sizeof(buf), &got, nullptr) && got > 0) {
        // With a cap of 10, 8 bytes held and 5 arriving, room is 2: two bytes are kept and the
        // output counts as truncated. Output of exactly the cap does not.
        std::size_t room = d->cap - std::min(d->cap, d->into->size());
        d->into->append(buf, std::min<std::size_t>(got, room));
        if (got > room && d->truncated) {
            *d->truncated = true;
            if (d->stop_past_cap) TerminateProcess(d->stop_past_cap, 1);
        }
    }
    return 0;
}

// Waits for a drain thread; a grandchild that kept the pipe open would block it, so its
// read is cancelled after a grace period.
void join_drain(HANDLE reader) {
    if (!reader) return;
    if (WaitForSingleObject(reader, 2000) != WAIT_OBJECT_0) {
        CancelSynchronousIo(reader);
        // This wait has no limit because the thread writes into objects on run's stack, which must
        // not go away before it ends.
        WaitForSingleObject(reader, INFINITE);
    }
    CloseHandle(reader);
}

}  // namespace

std::expected<Result, std::string> run(const std::filesystem::path& program, const std::vector<std::string>& args,
                                       const Options& opts) {
    bool capture_err = opts.err_cap > 0;
    auto sp = spawn(program, args, opts.env, true, opts.keep_stderr, capture_err);
    if (!sp) return std::unexpected(sp.error());
    Result r;
    // Each pipe is drained on its own thread so that a child writing more than a pipe holds
    // never blocks while we wait for it with a time limit.
    Drain d{sp->out_read, opts.out_cap, &r.out, &r.truncated, opts.stop_past_cap ? sp->process : nullptr};
    Drain e{sp->err_read, opts.err_cap, &r.err, nullptr, nullptr};
    HANDLE reader = CreateThread(nullptr, 0, drain_pipe, &d, 0, nullptr);
    HANDLE err_reader = capture_err ? CreateThread(nullptr, 0, drain_pipe, &e, 0, nullptr) : nullptr;
    auto ms = opts.timeout.count();
    // A limit of zero or less only checks whether the child has already ended. A huge one is cut
    // to a value below INFINITE, so the wait stays bounded.
    DWORD wait_ms = ms <= 0 ? 0 : ms >= 0x7fffffff ? 0x7fffffff : static_cast<DWORD>(ms);
    // Without a reader thread the output is drained here; the limit then starts after it.
    if (!reader) drain_pipe(&d);
    if (capture_err && !err_reader) drain_pipe(&e);
    if (WaitForSingleObject(sp->process, wait_ms) != WAIT_OBJECT_0) {
        TerminateProcess(sp->process, 1);
        WaitForSingleObject(sp->process, 5000);
        r.timed_out = true;
    }
    join_drain(reader);
    join_drain(err_reader);
    DWORD code = 0;
    // After a kill, here or in the drain, the code could be just the 1 given to TerminateProcess,
    // so exit_code is left unset. The truncated flag is settled only once the reader is joined.
    if (!r.timed_out && !(opts.stop_past_cap && r.truncated) && GetExitCodeProcess(sp->process, &code))
        r.exit_code = static_cast<int>(code);
    CloseHandle(sp->process);
    CloseHandle(sp->out_read);
    if (sp->err_read) CloseHandle(sp->err_read);
    return r;
}

std::expected<void, std::string> start(const std::filesystem::path& program, const std::vector<std::string>& args) {
    auto sp = spawn(program, args, {}, false, false);
    if (!sp) return std::unexpected(sp.error());
    CloseHandle(sp->process);
    return {};
}

std::filesystem::path system_program(std::string_view relative) {
    wchar_t buf[MAX_PATH + 1];
    UINT n = GetSystemDirectoryW(buf, MAX_PATH + 1);
    // On success n is the length without the terminator; 0 means failure and more than MAX_PATH
    // means the buffer was too small.
    std::filesystem::path dir = (n == 0 || n > MAX_PATH) ? std::filesystem::path(L"C:\\Windows\\System32")
                                                         : std::filesystem::path(std::wstring(buf, n));
    return (dir / fs::from_utf8(relative)).make_preferred();
}

bool open_browser(const std::string& url) {
    // cmd.exe parses its line by rules of its own, beyond the quoting done above, so the address
    // is checked first. A true result says that cmd.exe started, not that a page opened.
    if (!browser_safe(url)) return false;
    return start(system_program("cmd.exe"), {"/C", "start", "", url}).has_value();
}

namespace {

bool is_program_file(const std::filesystem::path& p) {
    DWORD a = GetFileAttributesW(p.c_str());
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

std::optional<std::filesystem::path> find_program(std::string_view name) {
    std::string file = std::string(name) + ".exe";
    auto sys = system_program(file);
    // The system directory comes before PATH, so no PATH entry can stand in for a system program
    // of the same name.
    if (is_program_file(sys)) return sys;
    std::string path = env::get("PATH").value_or("");
    for (std::size_t pos = 0; pos <= path.size();) {
        // The last entry has no semicolon, so its end is cut to the length. For C:\a;D:\b the
        // entries are 0 to 4 and 5 to 9, then pos is 10 and the loop ends.
        std::size_t end = std::min(path.find(';', pos), path.size());
        std::filesystem::path dir = fs::from_utf8(std::string_view(path).substr(pos, end - pos));
        pos = end + 1;
        // A relative or empty entry would make the result depend on the current directory.
        if (!dir.is_absolute()) continue;
        auto cand = (dir / fs::from_utf8(file)).make_preferred();
        if (is_program_file(cand)) return cand;
    }
    return std::nullopt;
}

std::vector<std::string> args(int argc, char** argv) {
    std::vector<std::string> out;
    int n = 0;
    // The narrow argv can lose characters outside the process's code page, so the wide command
    // line is split again; argv serves only if that fails.
    wchar_t** w = CommandLineToArgvW(GetCommandLineW(), &n);
    if (!w) {
        for (int i = 1; i < argc; ++i) out.emplace_back(argv[i]);
        return out;
    }
    for (int i = 1; i < n; ++i) out.push_back(fs::to_utf8(std::filesystem::path(w[i])));
    LocalFree(w);
    return out;
}

void utf8_console() { SetConsoleOutputCP(CP_UTF8); }

void write_text(std::FILE* stream, std::string_view text) {
    HANDLE h = stream == stdout   ? GetStdHandle(STD_OUTPUT_HANDLE)
               : stream == stderr ? GetStdHandle(STD_ERROR_HANDLE)
                                  : INVALID_HANDLE_VALUE;
    DWORD mode = 0;
    // GetConsoleMode fails for a file or pipe, so redirected output keeps its bytes unchanged. The
    // size limit is there because the conversion takes an int length.
    if (h == INVALID_HANDLE_VALUE || h == nullptr || !GetConsoleMode(h, &mode) || text.empty() ||
        text.size() > 0x7FFFFFFF) {
        std::fwrite(text.data(), 1, text.size(), stream);
        return;
    }
    // A console shows wide characters as such whatever its code page; bytes written to it
    // would be read in that code page (or the C library's), so "ö" would show as mojibake.
    // Invalid UTF-8 becomes U+FFFD.
    int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring w(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), w.data(), n);
    // WriteConsoleW bypasses the stream's buffer, so text still waiting there must go out first to
    // keep the order.
    std::fflush(stream);
    for (std::size_t at = 0; at < w.size();) {
        DWORD put = 0;
        // A call may take fewer units than offered, so the loop advances by put. With full calls,
        // 40000 units go out as 16384, 16384 and 7232.
        DWORD want = static_cast<DWORD>(std::min<std::size_t>(w.size() - at, 1u << 14));
        if (!WriteConsoleW(h, w.data() + at, want, &put, nullptr) || put == 0) break;
        at += put;
    }
}

}  // namespace kestrum_sys::proc
