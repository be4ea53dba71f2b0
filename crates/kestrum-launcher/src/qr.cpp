/*
 * Encodes text as a QR code in byte mode at error correction level M and draws it as SVG. encode
 * picks the smallest version that fits and pads the bit stream to that version's exact capacity;
 * interleave then cuts it into blocks and adds Reed-Solomon bytes; Builder places the result and
 * chooses the mask. The capacity formulas and the two tables must agree with each other, because
 * block lengths, padding and placement are all derived from them. A text that is too long gives no
 * code and so no SVG.
 */
#include "kestrum_launcher/qr.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>

namespace kestrum_launcher::qr {

namespace {

// Error correction level M, per version 1..40 (index 0 unused).
constexpr std::array<int, 41> ecc_per_block = {0,  10, 16, 26, 18, 24, 16, 18, 22, 22, 26, 30, 22, 22,
                                               24, 24, 28, 28, 26, 26, 26, 26, 28, 28, 28, 28, 28, 28,
                                               28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28};
// Number of blocks per version, indexed like the table above. Version 5 has 134 codewords in total
// and 2 blocks with 24 correction bytes each, which leaves 134 - 48 = 86 for data.
constexpr std::array<int, 41> block_count = {0,  1,  1,  1,  2,  2,  4,  4,  4,  5,  5,  5,  8,  9,
                                             9,  10, 10, 11, 13, 14, 16, 17, 17, 18, 20, 21, 23, 25,
                                             26, 28, 29, 31, 33, 35, 37, 38, 40, 43, 45, 47, 49};

// Modules left for data and error correction once the function patterns are placed.
int raw_modules(int v) {
    // For version 1 this gives 208: 441 modules less 192 for the finders with their separators, 10
    // for timing and 31 around the format bits.
    int r = (16 * v + 128) * v + 64;
    if (v >= 2) {
        int n = v / 7 + 2;
        r -= (25 * n - 10) * n - 55;
        // From version 7 on, two copies of the 18 version bits take up space as well.
        if (v >= 7) r -= 36;
    }
    return r;
}

int data_codewords(int v) { return raw_modules(v) / 8 - ecc_per_block[v] * block_count[v]; }

// Centre coordinates used on both axes. They are filled from the far edge inwards with an even
// step, and the first stays at 6, so an uneven gap falls next to it. Version 7 has size 45 and
// step 16, giving 6, 22, 38.
std::vector<int> alignment_positions(int v) {
    if (v == 1) return {};
    int n = v / 7 + 2;
    int size = v * 4 + 17;
    // Version 32 is the exception to the formula, which would give 28.
    int step = v == 32 ? 26 : (v * 4 + n * 2 + 1) / (n * 2 - 2) * 2;
    std::vector<int> out(static_cast<std::size_t>(n));
    out[0] = 6;
    int pos = size - 7;
    for (int i = n - 1; i >= 1; --i, pos -= step) out[static_cast<std::size_t>(i)] = pos;
    return out;
}

// GF(256) with the polynomial x^8 + x^4 + x^3 + x^2 + 1.
std::uint8_t gf_mul(std::uint8_t a, std::uint8_t b) {
    int r = 0;
    for (int i = 7; i >= 0; --i) {
        // Multiplies from the top bit of b down. When the doubling pushes out bit 8, the XOR
        // removes it, so r stays within a byte: 0x80 times 2 gives 0x100 ^ 0x11D = 0x1D.
        r = (r << 1) ^ ((r >> 7) * 0x11D);
        r ^= ((b >> i) & 1) * a;
    }
    return static_cast<std::uint8_t>(r);
}

// Multiplies out (x + 1)(x + 2)(x + 4)... with one factor per degree. Coefficients run from the
// highest power down, without the leading 1, which is implied. Degree 2 gives {3, 2}, meaning x^2
// + 3x + 2.
std::vector<std::uint8_t> rs_generator(int degree) {
    std::vector<std::uint8_t> g(static_cast<std::size_t>(degree), 0);
    g[static_cast<std::size_t>(degree - 1)] = 1;
    std::uint8_t root = 1;
    for (int i = 0; i < degree; ++i) {
        for (std::size_t j = 0; j < g.size(); ++j) {
            g[j] = gf_mul(g[j], root);
            if (j + 1 < g.size()) g[j] ^= g[j + 1];
        }
        root = gf_mul(root, 0x02);
    }
    return g;
}

// Polynomial division, one data byte per step. The implied leading 1 of the generator cancels the
// first byte, which is why it is rotated out and replaced by 0 before the rest is subtracted by
// XOR.
std::vector<std::uint8_t> rs_remainder(const std::vector<std::uint8_t>& data, const std::vector<std::uint8_t>& gen) {
    std::vector<std::uint8_t> r(gen.size(), 0);
    for (std::uint8_t b : data) {
        std::uint8_t factor = b ^ r[0];
        std::rotate(r.begin(), r.begin() + 1, r.end());
        r.back() = 0;
        for (std::size_t i = 0; i < r.size(); ++i) r[i] ^= gf_mul(gen[i], factor);
    }
    return r;
}

// Holds the grid while it is drawn. mod_ has 1 for a dark module, and fn_ marks those that belong
// to fixed patterns, format or version bits; data placement and masking skip the marked ones. Both
// are stored row by row.
class Builder {
public:
    explicit Builder(int version)
        : v_(version),
          size_(version * 4 + 17),
          mod_(static_cast<std::size_t>(size_ * size_), 0),
          fn_(static_cast<std::size_t>(size_ * size_), 0) {}

    Code build(const std::vector<std::uint8_t>& codewords) {
        // Must come before place, which relies on fn_ to know which modules are free.
        draw_function_patterns();
        place(codewords);
        int best = 0;
        long best_penalty = -1;
        for (int m = 0; m < 8; ++m) {
            apply_mask(m);
            // The format bits name the mask and count in the penalty, so they are redrawn before
            // scoring.
            draw_format(m);
            long p = penalty();
            // Strictly less, so on a tie the lower mask number wins; -1 marks that nothing has
            // been scored yet.
            if (best_penalty < 0 || p < best_penalty) {
                best_penalty = p;
                best = m;
            }
            apply_mask(m);  // masks are their own inverse
        }
        // The loop leaves the data unmasked and the format bits of mask 7 in place, so both are
        // set again for the winner.
        apply_mask(best);
        draw_format(best);
        Code c;
        c.version = v_;
        c.size = size_;
        c.mask = best;
        c.modules = mod_;
        return c;
    }

private:
    std::size_t at(int x, int y) const { return static_cast<std::size_t>(y) * size_ + x; }
    bool get(int x, int y) const { return mod_[at(x, y)] != 0; }
    void set_fn(int x, int y, bool dark) {
        mod_[at(x, y)] = dark ? 1 : 0;
        fn_[at(x, y)] = 1;
    }

    void finder(int cx, int cy) {
        for (int dy = -4; dy <= 4; ++dy)
            for (int dx = -4; dx <= 4; ++dx) {
                // The square reaches out to distance 4 to draw the light separator along with the
                // pattern; whatever falls off the grid is skipped. Rings 0, 1 and 3 are dark, 2
                // and 4 light.
                int x = cx + dx, y = cy + dy;
                if (x < 0 || y < 0 || x >= size_ || y >= size_) continue;
                int d = std::max(std::abs(dx), std::abs(dy));
                set_fn(x, y, d != 2 && d != 4);
            }
    }

    void alignment(int cx, int cy) {
        for (int dy = -2; dy <= 2; ++dy)
            for (int dx = -2; dx <= 2; ++dx) set_fn(cx + dx, cy + dy, std::max(std::abs(dx), std::abs(dy)) != 1);
    }

    void draw_function_patterns() {
        for (int i = 0; i < size_; ++i) {
            // The timing lines go first over the full length; the finders drawn next overwrite
            // their ends.
            set_fn(6, i, i % 2 == 0);
            set_fn(i, 6, i % 2 == 0);
        }
        finder(3, 3);
        finder(size_ - 4, 3);
        finder(3, size_ - 4);
        auto pos = alignment_positions(v_);
        std::size_t n = pos.size();
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t j = 0; j < n; ++j) {
                // These three positions lie on the finders. For version 1 the list is empty and
                // the loops do not run.
                bool corner = (i == 0 && j == 0) || (i == 0 && j == n - 1) || (i == n - 1 && j == 0);
                if (!corner) alignment(pos[i], pos[j]);
            }
        draw_format(0);  // reserves the format areas; redrawn per mask
        if (v_ >= 7) {
            int rem = v_;
            // Appends 12 check bits by division with 0x1F25. For version 7 the remainder is 0xC94,
            // so the 18 bits are 0x7C94. They are drawn twice, mirrored across the diagonal.
            for (int i = 0; i < 12; ++i) rem = (rem << 1) ^ ((rem >> 11) * 0x1F25);
            long bits = static_cast<long>(v_) << 12 | rem;
            for (int i = 0; i < 18; ++i) {
                bool bit = ((bits >> i) & 1) != 0;
                int a = size_ - 11 + i % 3, b = i / 3;
                set_fn(a, b, bit);
                set_fn(b, a, bit);
            }
        }
    }

    void draw_format(int mask) {
        int data = (0 << 3) | mask;  // level M has the indicator bits 00
        int rem = data;
        // Ten check bits follow the five data bits. The fixed XOR keeps the result from being
        // blank: for mask 0, data and remainder are both 0 and the bits become 0x5412.
        for (int i = 0; i < 10; ++i) rem = (rem << 1) ^ ((rem >> 9) * 0x537);
        int bits = ((data << 10) | rem) ^ 0x5412;
        auto bit = [&](int i) { return ((bits >> i) & 1) != 0; };
        // The first copy bends around the upper left finder and steps over row and column 6, which
        // hold the timing lines. The second copy is split between the other two finders.
        for (int i = 0; i <= 5; ++i) set_fn(8, i, bit(i));
        set_fn(8, 7, bit(6));
        set_fn(8, 8, bit(7));
        set_fn(7, 8, bit(8));
        for (int i = 9; i < 15; ++i) set_fn(14 - i, 8, bit(i));
        for (int i = 0; i < 8; ++i) set_fn(size_ - 1 - i, 8, bit(i));
        for (int i = 8; i < 15; ++i) set_fn(8, size_ - 15 + i, bit(i));
        // This module is dark for every mask and carries no format bit.
        set_fn(8, size_ - 8, true);
    }

    void place(const std::vector<std::uint8_t>& data) {
        std::size_t i = 0, total = data.size() * 8;
        for (int right = size_ - 1; right >= 1; right -= 2) {
            // Column 6 is the vertical timing line, so the column pairs shift left by one from
            // here on.
            if (right == 6) right = 5;
            // The size is always one more than a multiple of 4, so the rightmost pair runs upward;
            // the direction then alternates, also across the shift at column 6.
            bool upward = ((right + 1) & 2) == 0;
            for (int vert = 0; vert < size_; ++vert)
                for (int j = 0; j < 2; ++j) {
                    int x = right - j;
                    int y = upward ? size_ - 1 - vert : vert;
                    // Modules left over after the last whole codeword, 7 in version 2, stay light
                    // until the mask is applied.
                    if (fn_[at(x, y)] || i >= total) continue;
                    mod_[at(x, y)] = (data[i >> 3] >> (7 - (i & 7))) & 1;
                    ++i;
                }
        }
    }

    void apply_mask(int m) {
        for (int y = 0; y < size_; ++y)
            for (int x = 0; x < size_; ++x) {
                // Patterns and format bits must stay as drawn, or a reader could not find the
                // symbol or learn its mask.
                if (fn_[at(x, y)]) continue;
                bool flip = false;
                switch (m) {
                    case 0:
                        flip = (x + y) % 2 == 0;
                        break;
                    case 1:
                        flip = y % 2 == 0;
                        break;
                    case 2:
                        flip = x % 3 == 0;
                        break;
                    case 3:
                        flip = (x + y) % 3 == 0;
                        break;
                    case 4:
                        flip = (x / 3 + y / 2) % 2 == 0;
                        break;
                    case 5:
                        flip = x * y % 2 + x * y % 3 == 0;
                        break;
                    case 6:
                        flip = (x * y % 2 + x * y % 3) % 2 == 0;
                        break;
                    default:
                        flip = ((x + y) % 2 + x * y % 3) % 2 == 0;
                        break;
                }
                if (flip) mod_[at(x, y)] ^= 1;
            }
    }

    // The standard's four penalty rules; only the choice of mask depends on them.
    long penalty() const {
        long p = 0;
        auto line = [&](bool rows) {
            for (int a = 0; a < size_; ++a) {
                int run = 0;
                bool prev = false;
                for (int b = 0; b < size_; ++b) {
                    bool c = rows ? get(b, a) : get(a, b);
                    if (b > 0 && c == prev) {
                        ++run;
                    } else {
                        // A run of 5 costs 3 and each further module 1 more, so a run of 7 costs
                        // 5.
                        if (run >= 5) p += 3 + (run - 5);
                        run = 1;
                        prev = c;
                    }
                }
                // The last run of a line meets no change of colour, so it is counted here.
                if (run >= 5) p += 3 + (run - 5);
                // Finder-like 1:1:3:1:1 with four light modules on one side; outside is light.
                auto m = [&](int b) {
                    if (b < 0 || b >= size_) return false;
                    return rows ? get(b, a) : get(a, b);
                };
                for (int b = -4; b < size_; ++b) {
                    static constexpr bool pat[7] = {true, false, true, true, true, false, true};
                    bool core = true;
                    for (int k = 0; k < 7 && core; ++k) core = m(b + k) == pat[k];
                    if (!core) continue;
                    // Since m answers light beyond the edge, a pattern flush with the border has
                    // its light side there. Light on both sides costs 80.
                    bool before = !m(b - 1) && !m(b - 2) && !m(b - 3) && !m(b - 4);
                    bool after = !m(b + 7) && !m(b + 8) && !m(b + 9) && !m(b + 10);
                    if (before) p += 40;
                    if (after) p += 40;
                }
            }
        };
        line(true);
        line(false);
        for (int y = 0; y + 1 < size_; ++y)
            for (int x = 0; x + 1 < size_; ++x) {
                bool c = get(x, y);
                // The squares overlap, so a 3 by 3 area of one colour holds four of them and costs
                // 12.
                if (c == get(x + 1, y) && c == get(x, y + 1) && c == get(x + 1, y + 1)) p += 3;
            }
        long dark = std::count(mod_.begin(), mod_.end(), 1);
        long total = static_cast<long>(mod_.size());
        // Counts the started steps of 5 percent away from half dark, less one. With 441 modules
        // and 250 dark, the distance is 590, which rounds up to 2 steps, so k is 1. The module
        // count is odd, so exactly half cannot occur and k does not fall below 0.
        long k = (std::labs(dark * 20 - total * 10) + total - 1) / total - 1;
        p += k * 10;
        return p;
    }

    int v_;
    int size_;
    std::vector<std::uint8_t> mod_;
    std::vector<std::uint8_t> fn_;
};

// Data codewords split into blocks, each followed by its error correction, interleaved.
std::vector<std::uint8_t> interleave(int v, const std::vector<std::uint8_t>& data) {
    int blocks = block_count[v];
    int ecc = ecc_per_block[v];
    int raw = raw_modules(v) / 8;
    // The remainder is spread over the last blocks, one byte each. Version 8 has 242 codewords in
    // 4 blocks: two short ones with 38 data bytes, then two with 39.
    int short_blocks = blocks - raw % blocks;
    int short_len = raw / blocks;
    auto gen = rs_generator(ecc);
    std::vector<std::vector<std::uint8_t>> dat, err;
    std::size_t k = 0;
    for (int i = 0; i < blocks; ++i) {
        std::size_t n = static_cast<std::size_t>(short_len - ecc + (i < short_blocks ? 0 : 1));
        // Relies on data having exactly data_codewords(v) bytes, which encode ensures by padding.
        std::vector<std::uint8_t> d(data.begin() + static_cast<std::ptrdiff_t>(k),
                                    data.begin() + static_cast<std::ptrdiff_t>(k + n));
        k += n;
        err.push_back(rs_remainder(d, gen));
        dat.push_back(std::move(d));
    }
    std::vector<std::uint8_t> out;
    out.reserve(static_cast<std::size_t>(raw));
    // The bound includes the extra byte of the longer blocks; the size test skips the short ones
    // in that last round.
    for (std::size_t i = 0; i <= static_cast<std::size_t>(short_len - ecc); ++i)
        for (const auto& d : dat)
            if (i < d.size()) out.push_back(d[i]);
    for (std::size_t i = 0; i < static_cast<std::size_t>(ecc); ++i)
        for (const auto& e : err) out.push_back(e[i]);
    return out;
}

}  // namespace

// Returns nothing above 2331 bytes, the most that version 40 holds here. A text of 24 bytes needs
// 4 + 8 + 192 = 204 bits; version 1 offers 128 and version 2 offers 224, so version 2 is taken.
std::optional<Code> encode(std::string_view text) {
    int version = 0;
    for (int v = 1; v <= 40; ++v) {
        // The length field grows from 8 to 16 bits at version 10, so the need must be worked out
        // anew for each version.
        std::size_t cc_bits = v <= 9 ? 8 : 16;
        std::size_t need = 4 + cc_bits + text.size() * 8;
        if ((cc_bits == 16 || text.size() < 256) && need <= static_cast<std::size_t>(data_codewords(v)) * 8) {
            version = v;
            break;
        }
    }
    if (version == 0) return std::nullopt;
    std::size_t capacity = static_cast<std::size_t>(data_codewords(version)) * 8;
    std::vector<bool> bits;
    auto put = [&](std::uint32_t value, int n) {
        for (int i = n - 1; i >= 0; --i) bits.push_back(((value >> i) & 1) != 0);
    };
    put(0x4, 4);
    put(static_cast<std::uint32_t>(text.size()), version <= 9 ? 8 : 16);
    for (char c : text) put(static_cast<unsigned char>(c), 8);
    // Mode, length and text end 4 bits past a byte boundary and the capacity is whole bytes, so
    // the four closing zeros fit and complete the byte.
    put(0, static_cast<int>(std::min<std::size_t>(4, capacity - bits.size())));
    while (bits.size() % 8 != 0) bits.push_back(false);
    std::vector<std::uint8_t> data;
    for (std::size_t i = 0; i < bits.size(); i += 8) {
        std::uint8_t b = 0;
        for (std::size_t j = 0; j < 8; ++j) b = static_cast<std::uint8_t>(b << 1 | (bits[i + j] ? 1 : 0));
        data.push_back(b);
    }
    // XOR with both values combined switches between 0xEC and 0x11, filling the data to the exact
    // capacity.
    for (std::uint8_t pad = 0xEC; data.size() < capacity / 8; pad ^= 0xEC ^ 0x11) data.push_back(pad);
    return Builder(version).build(interleave(version, data));
}

// Draws one unit square per dark module, shifted by 4 to leave the light margin that readers need;
// a code of size 25 gets a view box of 33. The text itself does not enter the markup, so it needs
// no escaping.
std::optional<std::string> svg(std::string_view text) {
    auto code = encode(text);
    if (!code) return std::nullopt;
    std::string path;
    for (int y = 0; y < code->size; ++y)
        for (int x = 0; x < code->size; ++x)
            if (code->dark(x, y)) {
                path += 'M';
                path += std::to_string(x + 4);
                path += ',';
                path += std::to_string(y + 4);
                path += "h1v1h-1z";
            }
    std::string n = std::to_string(code->size + 8);
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " + n + " " + n +
           "\" shape-rendering=\"crispEdges\"><rect width=\"" + n + "\" height=\"" + n +
           "\" fill=\"#fff\"/><path d=\"" + path + "\" fill=\"#000\"/></svg>";
}

}  // namespace kestrum_launcher::qr
