#pragma once
// QR codes (ISO/IEC 18004, byte mode, error correction level M) and their SVG form. Our own
// encoder, so the launcher stays one self-contained program.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrum_launcher::qr {

// A square of size x size modules.
struct Code {
    int version = 0;
    int size = 0;
    int mask = 0;
    std::vector<std::uint8_t> modules;  // row by row, 1 = dark
    bool dark(int x, int y) const { return modules[static_cast<std::size_t>(y) * size + x] != 0; }
};

// The smallest version (1 to 40) that holds the text; nothing when no version does.
std::optional<Code> encode(std::string_view text);

// One-line SVG document of the text's code with a quiet zone of 4 modules.
std::optional<std::string> svg(std::string_view text);

}  // namespace kestrum_launcher::qr
