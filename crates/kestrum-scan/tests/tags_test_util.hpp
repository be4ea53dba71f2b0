#pragma once
// Byte builders and temporary files for the tag reader tests.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "kestrum_scan/tags.hpp"

namespace tagtest {

namespace fs = std::filesystem;

inline std::string be32(std::uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}
inline std::string be24(std::uint32_t v) { return be32(v).substr(1); }
inline std::string le32(std::uint32_t v) {
    return {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16), static_cast<char>(v >> 24)};
}
inline std::string synchsafe(std::uint32_t v) {
    return {static_cast<char>((v >> 21) & 0x7F), static_cast<char>((v >> 14) & 0x7F),
            static_cast<char>((v >> 7) & 0x7F), static_cast<char>(v & 0x7F)};
}
inline std::string nul(std::string s) { return s + '\0'; }

// An ID3v2.3/2.4 frame.
inline std::string frame(int ver, std::string_view id, std::string_view body, std::uint8_t fmt = 0) {
    std::string f(id);
    f += ver == 4 ? synchsafe(static_cast<std::uint32_t>(body.size())) : be32(static_cast<std::uint32_t>(body.size()));
    f += '\0';
    f += static_cast<char>(fmt);
    f += body;
    return f;
}
// A text frame in Latin-1 (encoding 0) unless the text carries its own encoding byte.
inline std::string text_frame(int ver, std::string_view id, std::string_view text) {
    return frame(ver, id, std::string(1, '\0') + std::string(text));
}
inline std::string tag(int ver, std::string_view frames, std::uint8_t flags = 0, std::size_t padding = 0) {
    std::string t = "ID3";
    t += static_cast<char>(ver);
    t += '\0';
    t += static_cast<char>(flags);
    t += synchsafe(static_cast<std::uint32_t>(frames.size() + padding));
    t += frames;
    t += std::string(padding, '\0');
    return t;
}

// A unique file in the test's temporary folder holding the bytes.
class TempFile {
public:
    explicit TempFile(std::string_view bytes) {
        static std::atomic<int> counter{0};
        path_ = fs::path(testing::TempDir()) /
                ("kq-tags-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + ".bin");
        std::ofstream out(path_, std::ios::binary);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    ~TempFile() {
        std::error_code ec;
        fs::remove(path_, ec);
    }
    const fs::path& path() const { return path_; }
    kestrum_scan::tags::Src src() const { return *kestrum_scan::tags::Src::open(path_); }

private:
    fs::path path_;
};

// Whether f, run while a named pipe lies at path, returned on its own and gave true. A call
// still waiting for a writer after two seconds is released by opening the pipe for writing.
template <class F>
bool true_beside_a_pipe(const fs::path& path, F f) {
    if (::mkfifo(path.c_str(), 0600) != 0) return false;
    auto done = std::async(std::launch::async, f);
    bool on_its_own = done.wait_for(std::chrono::seconds(2)) == std::future_status::ready;
    if (!on_its_own) {
        int fd = ::open(path.c_str(), O_WRONLY);
        if (fd >= 0) ::close(fd);
    }
    bool result = done.get();
    fs::remove(path);
    return on_its_own && result;
}

inline std::optional<kestrum_scan::tags::Tags> from_bytes(std::string_view bytes) {
    TempFile f(bytes);
    return kestrum_scan::tags::from(f.src());
}

}  // namespace tagtest
