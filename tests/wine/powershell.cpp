// A stand-in for powershell.exe under Wine. It answers the three volume probes of the
// manager from a facts file named by KQ_STANDIN_FACTS, one fact per line:
//   KIND<TAB>PATH<TAB>ANSWER      KIND is fs, free or drive; PATH is matched against KQ_PATH
// (ASCII case ignored). ANSWER "@huge" prints 70,000 characters, "@fail" exits 1, "@sleep"
// answers only after 45 s (past the manager's time limit); a probe
// without a fact prints nothing. Every call is appended to KQ_STANDIN_LOG as KIND<TAB>KQ_PATH,
// so a test sees the path exactly as the manager passed it.
#include <windows.h>

#include <string>
#include <string_view>

namespace {

std::string utf8(std::wstring_view w) {
    if (w.empty()) return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), out.data(), n, nullptr, nullptr);
    return out;
}

std::wstring env(const wchar_t* name) {
    wchar_t buf[32768];
    DWORD n = GetEnvironmentVariableW(name, buf, 32768);
    if (n == 0 || n >= 32768) return {};
    return std::wstring(buf, n);
}

std::string read_all(const std::wstring& path) {
    HANDLE h =
        CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return {};
    std::string out;
    char buf[4096];
    DWORD got = 0;
    while (ReadFile(h, buf, sizeof buf, &got, nullptr) && got > 0) out.append(buf, got);
    CloseHandle(h);
    return out;
}

void append(const std::wstring& path, const std::string& line) {
    if (path.empty()) return;
    HANDLE h = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS, 0,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE) return;
    DWORD put = 0;
    WriteFile(h, line.data(), static_cast<DWORD>(line.size()), &put, nullptr);
    CloseHandle(h);
}

void out(std::string_view s) {
    DWORD put = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), s.data(), static_cast<DWORD>(s.size()), &put, nullptr);
}

bool same_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// Which probe the script is, told by the property it reads.
std::string kind_of(std::string_view script) {
    if (script.find("DriveFormat") != std::string_view::npos) return "fs";
    if (script.find("DriveType") != std::string_view::npos) return "drive";
    if (script.find(".Free") != std::string_view::npos) return "free";
    return "other";
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    std::string script;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::wstring_view(argv[i]) == L"-Command") script = utf8(argv[i + 1]);
    std::string kind = kind_of(script);
    std::string path = utf8(env(L"KQ_PATH"));
    append(env(L"KQ_STANDIN_LOG"), kind + "\t" + path + "\n");

    std::string facts = read_all(env(L"KQ_STANDIN_FACTS"));
    std::string_view rest = facts;
    while (!rest.empty()) {
        auto nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        auto t1 = line.find('\t');
        auto t2 = t1 == std::string_view::npos ? t1 : line.find('\t', t1 + 1);
        if (t2 == std::string_view::npos) continue;
        if (line.substr(0, t1) != kind || !same_ascii_case(line.substr(t1 + 1, t2 - t1 - 1), path)) continue;
        std::string_view answer = line.substr(t2 + 1);
        if (answer == "@fail") return 1;
        if (answer == "@sleep") {
            Sleep(45000);
            out("late\r\n");
            return 0;
        }
        if (answer == "@huge") {
            out(std::string(70000, 'x'));
            return 0;
        }
        out(answer);
        out("\r\n");
        return 0;
    }
    return 0;
}
