#pragma once
// ID3v2.3 tags of Latin-1 text frames and ID3v2.4 tags of UTF-8 text frames built in tests, to
// put in front of real MP3 audio.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace id3_build {

// The tag: "ID3", version 3, no flags, the syncsafe size, then each (frame id, text) frame.
inline std::string tag(const std::vector<std::pair<std::string, std::string>>& frames) {
    std::string body;
    for (auto& [id, text] : frames) {
        auto n = static_cast<std::uint32_t>(text.size() + 1);
        body += id;
        body += {char(n >> 24), char(n >> 16), char(n >> 8), char(n), 0, 0, 0};
        body += text;
    }
    auto n = static_cast<std::uint32_t>(body.size());
    std::string head = {
        'I', 'D', '3', 3, 0, 0, char((n >> 21) & 127), char((n >> 14) & 127), char((n >> 7) & 127), char(n & 127)};
    return head + body;
}

// An ID3v2.4 tag whose text frames are UTF-8 (encoding 3), sizes syncsafe.
inline std::string utf8_tag(const std::vector<std::pair<std::string, std::string>>& frames) {
    auto syncsafe = [](std::uint32_t n) {
        return std::string{char((n >> 21) & 127), char((n >> 14) & 127), char((n >> 7) & 127), char(n & 127)};
    };
    std::string body;
    for (auto& [id, text] : frames)
        body += id + syncsafe(static_cast<std::uint32_t>(text.size() + 1)) + std::string{0, 0, 3} + text;
    return std::string{'I', 'D', '3', 4, 0, 0} + syncsafe(static_cast<std::uint32_t>(body.size())) + body;
}

}  // namespace id3_build
