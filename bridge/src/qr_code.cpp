#include "qr_code.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <limits>

namespace calvorinth::bridge {
namespace {

// Error correction level M, by version (index 0 unused).
constexpr std::array<int, 41> kEccPerBlock = {
    -1, 10, 16, 26, 18, 24, 16, 18, 22, 22, 26, 30, 22, 22, 24, 24, 28, 28, 26, 26, 26,
    26, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28};
constexpr std::array<int, 41> kBlocks = {
    -1, 1, 1, 1, 2, 2, 4, 4, 4, 5, 5, 5, 8, 9, 9, 10, 10, 11, 13, 14, 16,
    17, 17, 18, 20, 21, 23, 25, 26, 28, 29, 31, 33, 35, 37, 38, 40, 43, 45, 47, 49};
constexpr int kFormatLevelM = 0;  // the two level bits of the format information

// Modules left for codewords once the function patterns are placed.
int raw_data_modules(int version) {
    int result = (16 * version + 128) * version + 64;
    if (version >= 2) {
        const int alignments = version / 7 + 2;
        result -= (25 * alignments - 10) * alignments - 55;
        if (version >= 7) result -= 36;
    }
    return result;
}

int data_codewords(int version) {
    return raw_data_modules(version) / 8 - kEccPerBlock[version] * kBlocks[version];
}

std::vector<int> alignment_positions(int version) {
    if (version == 1) return {};
    const int count = version / 7 + 2;
    const int step = version == 32 ? 26 : (version * 4 + count * 2 + 1) / (count * 2 - 2) * 2;
    std::vector<int> positions(static_cast<std::size_t>(count));
    positions[0] = 6;
    for (int i = count - 1, position = version * 4 + 10; i >= 1; --i, position -= step)
        positions[static_cast<std::size_t>(i)] = position;
    return positions;
}

// GF(2^8) with the polynomial x^8 + x^4 + x^3 + x^2 + 1.
std::uint8_t gf_multiply(std::uint8_t a, std::uint8_t b) {
    int z = 0;
    for (int i = 7; i >= 0; --i) {
        z = (z << 1) ^ ((z >> 7) * 0x11D);
        z ^= ((b >> i) & 1) * a;
    }
    return static_cast<std::uint8_t>(z);
}

std::vector<std::uint8_t> rs_divisor(int degree) {
    std::vector<std::uint8_t> result(static_cast<std::size_t>(degree), 0);
    result.back() = 1;
    std::uint8_t root = 1;
    for (int i = 0; i < degree; ++i) {
        for (std::size_t j = 0; j < result.size(); ++j) {
            result[j] = gf_multiply(result[j], root);
            if (j + 1 < result.size()) result[j] ^= result[j + 1];
        }
        root = gf_multiply(root, 0x02);
    }
    return result;
}

std::vector<std::uint8_t> rs_remainder(const std::vector<std::uint8_t>& data, const std::vector<std::uint8_t>& divisor) {
    std::vector<std::uint8_t> result(divisor.size(), 0);
    for (std::uint8_t b : data) {
        const std::uint8_t factor = b ^ result.front();
        result.erase(result.begin());
        result.push_back(0);
        for (std::size_t i = 0; i < result.size(); ++i) result[i] ^= gf_multiply(divisor[i], factor);
    }
    return result;
}

// Data codewords followed by error correction, split into blocks and interleaved.
std::vector<std::uint8_t> add_error_correction(const std::vector<std::uint8_t>& data, int version) {
    const int blocks = kBlocks[version];
    const int ecc_length = kEccPerBlock[version];
    const int raw_codewords = raw_data_modules(version) / 8;
    const int short_blocks = blocks - raw_codewords % blocks;
    const int short_length = raw_codewords / blocks;
    const auto divisor = rs_divisor(ecc_length);

    std::vector<std::vector<std::uint8_t>> all;
    std::size_t k = 0;
    for (int i = 0; i < blocks; ++i) {
        const std::size_t length = static_cast<std::size_t>(short_length - ecc_length + (i < short_blocks ? 0 : 1));
        std::vector<std::uint8_t> block(data.begin() + static_cast<std::ptrdiff_t>(k),
                                        data.begin() + static_cast<std::ptrdiff_t>(k + length));
        k += length;
        const auto ecc = rs_remainder(block, divisor);
        if (i < short_blocks) block.push_back(0);  // a gap, so every block is as long as the long ones
        block.insert(block.end(), ecc.begin(), ecc.end());
        all.push_back(std::move(block));
    }
    std::vector<std::uint8_t> result;
    result.reserve(static_cast<std::size_t>(raw_codewords));
    for (std::size_t i = 0; i < all.front().size(); ++i)
        for (int j = 0; j < blocks; ++j)
            if (i != static_cast<std::size_t>(short_length - ecc_length) || j >= short_blocks)
                result.push_back(all[static_cast<std::size_t>(j)][i]);
    return result;
}

bool mask_bit(int mask, int x, int y) {
    switch (mask) {
    case 0: return (x + y) % 2 == 0;
    case 1: return y % 2 == 0;
    case 2: return x % 3 == 0;
    case 3: return (x + y) % 3 == 0;
    case 4: return (x / 3 + y / 2) % 2 == 0;
    case 5: return x * y % 2 + x * y % 3 == 0;
    case 6: return (x * y % 2 + x * y % 3) % 2 == 0;
    default: return ((x + y) % 2 + x * y % 3) % 2 == 0;
    }
}

class Builder {
public:
    explicit Builder(int version)
        : version_(version), size_(version * 4 + 17),
          modules_(static_cast<std::size_t>(size_ * size_), 0), function_(modules_.size(), 0) {
        for (int i = 0; i < size_; ++i) {
            set_function(6, i, i % 2 == 0);
            set_function(i, 6, i % 2 == 0);
        }
        finder(3, 3);
        finder(size_ - 4, 3);
        finder(3, size_ - 4);
        const auto positions = alignment_positions(version);
        const std::size_t n = positions.size();
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t j = 0; j < n; ++j)
                if (!((i == 0 && j == 0) || (i == 0 && j == n - 1) || (i == n - 1 && j == 0)))
                    alignment(positions[i], positions[j]);
        format(0);  // reserves the format areas; written again once the mask is chosen
        version_info();
    }

    void place(const std::vector<std::uint8_t>& codewords) {
        std::size_t i = 0;
        const std::size_t bits = codewords.size() * 8;
        for (int right = size_ - 1; right >= 1; right -= 2) {
            if (right == 6) right = 5;
            for (int vertical = 0; vertical < size_; ++vertical)
                for (int j = 0; j < 2; ++j) {
                    const int x = right - j;
                    const bool upward = ((right + 1) & 2) == 0;
                    const int y = upward ? size_ - 1 - vertical : vertical;
                    if (!is_function(x, y) && i < bits) {
                        at(x, y) = (codewords[i >> 3] >> (7 - (i & 7))) & 1;
                        ++i;
                    }
                }
        }
    }

    void apply_mask(int mask) {
        for (int y = 0; y < size_; ++y)
            for (int x = 0; x < size_; ++x)
                if (!is_function(x, y) && mask_bit(mask, x, y)) at(x, y) ^= 1;
    }

    void format(int mask) {
        const int data = kFormatLevelM << 3 | mask;
        int remainder = data;
        for (int i = 0; i < 10; ++i) remainder = (remainder << 1) ^ ((remainder >> 9) * 0x537);
        const int bits = (data << 10 | remainder) ^ 0x5412;
        const auto bit = [bits](int i) { return ((bits >> i) & 1) != 0; };
        for (int i = 0; i <= 5; ++i) set_function(8, i, bit(i));
        set_function(8, 7, bit(6));
        set_function(8, 8, bit(7));
        set_function(7, 8, bit(8));
        for (int i = 9; i < 15; ++i) set_function(14 - i, 8, bit(i));
        for (int i = 0; i < 8; ++i) set_function(size_ - 1 - i, 8, bit(i));
        for (int i = 8; i < 15; ++i) set_function(8, size_ - 15 + i, bit(i));
        set_function(8, size_ - 8, true);  // the dark module
    }

    long penalty() const {
        long result = 0;
        // Runs of five or more of one colour, and the finder-like 1:1:3:1:1 pattern with four
        // light modules on either side, in rows and in columns.
        for (int pass = 0; pass < 2; ++pass)
            for (int a = 0; a < size_; ++a) {
                int run = 0;
                unsigned char colour = 2;
                for (int b = 0; b < size_; ++b) {
                    const unsigned char m = pass == 0 ? get(b, a) : get(a, b);
                    if (m == colour) {
                        if (++run == 5) result += 3;
                        else if (run > 5) result += 1;
                    } else {
                        colour = m;
                        run = 1;
                    }
                    if (b + 11 <= size_ && finder_like(pass, a, b)) result += 40;
                }
            }
        for (int y = 0; y + 1 < size_; ++y)
            for (int x = 0; x + 1 < size_; ++x) {
                const unsigned char c = get(x, y);
                if (c == get(x + 1, y) && c == get(x, y + 1) && c == get(x + 1, y + 1)) result += 3;
            }
        long dark = 0;
        for (unsigned char m : modules_) dark += m;
        const long total = static_cast<long>(modules_.size());
        const long k = (std::labs(dark * 20 - total * 10) + total - 1) / total - 1;
        result += std::max(0L, k) * 10;
        return result;
    }

    std::vector<unsigned char> modules() const { return modules_; }

private:
    unsigned char& at(int x, int y) { return modules_[static_cast<std::size_t>(y * size_ + x)]; }
    unsigned char get(int x, int y) const { return modules_[static_cast<std::size_t>(y * size_ + x)]; }
    bool is_function(int x, int y) const { return function_[static_cast<std::size_t>(y * size_ + x)] != 0; }

    void set_function(int x, int y, bool dark) {
        at(x, y) = dark ? 1 : 0;
        function_[static_cast<std::size_t>(y * size_ + x)] = 1;
    }

    void finder(int cx, int cy) {
        for (int dy = -4; dy <= 4; ++dy)
            for (int dx = -4; dx <= 4; ++dx) {
                const int x = cx + dx, y = cy + dy;
                if (x < 0 || x >= size_ || y < 0 || y >= size_) continue;
                const int distance = std::max(std::abs(dx), std::abs(dy));
                set_function(x, y, distance != 2 && distance != 4);
            }
    }

    void alignment(int cx, int cy) {
        for (int dy = -2; dy <= 2; ++dy)
            for (int dx = -2; dx <= 2; ++dx) set_function(cx + dx, cy + dy, std::max(std::abs(dx), std::abs(dy)) != 1);
    }

    void version_info() {
        if (version_ < 7) return;
        int remainder = version_;
        for (int i = 0; i < 12; ++i) remainder = (remainder << 1) ^ ((remainder >> 11) * 0x1F25);
        const long bits = static_cast<long>(version_) << 12 | remainder;
        for (int i = 0; i < 18; ++i) {
            const bool bit = ((bits >> i) & 1) != 0;
            const int a = size_ - 11 + i % 3, b = i / 3;
            set_function(a, b, bit);
            set_function(b, a, bit);
        }
    }

    // dark-light-dark×3-light-dark then four light, or the mirror image, starting at b.
    bool finder_like(int pass, int a, int b) const {
        static constexpr std::array<unsigned char, 11> kForward = {1, 0, 1, 1, 1, 0, 1, 0, 0, 0, 0};
        static constexpr std::array<unsigned char, 11> kBackward = {0, 0, 0, 0, 1, 0, 1, 1, 1, 0, 1};
        bool forward = true, backward = true;
        for (int i = 0; i < 11; ++i) {
            const unsigned char m = pass == 0 ? get(b + i, a) : get(a, b + i);
            forward = forward && m == kForward[static_cast<std::size_t>(i)];
            backward = backward && m == kBackward[static_cast<std::size_t>(i)];
        }
        return forward || backward;
    }

    int version_;
    int size_;
    std::vector<unsigned char> modules_;
    std::vector<unsigned char> function_;
};

}  // namespace

QrCode::QrCode(int version, int mask, std::vector<unsigned char> modules)
    : version_(version), size_(version * 4 + 17), mask_(mask), modules_(std::move(modules)) {}

std::optional<QrCode> QrCode::encode(std::string_view data) {
    int version = 1;
    for (;; ++version) {
        if (version > 40) return std::nullopt;
        const std::size_t count_bits = version <= 9 ? 8 : 16;
        if (4 + count_bits + data.size() * 8 <= static_cast<std::size_t>(data_codewords(version)) * 8) break;
    }

    // Byte mode: mode indicator, character count, the bytes, then the terminator and padding.
    std::vector<bool> bits;
    const auto append = [&bits](unsigned value, int length) {
        for (int i = length - 1; i >= 0; --i) bits.push_back(((value >> i) & 1) != 0);
    };
    append(0b0100, 4);
    append(static_cast<unsigned>(data.size()), version <= 9 ? 8 : 16);
    for (char c : data) append(static_cast<unsigned char>(c), 8);
    const std::size_t capacity = static_cast<std::size_t>(data_codewords(version)) * 8;
    append(0, static_cast<int>(std::min<std::size_t>(4, capacity - bits.size())));
    append(0, static_cast<int>((8 - bits.size() % 8) % 8));
    for (unsigned pad = 0xEC; bits.size() < capacity; pad ^= 0xEC ^ 0x11) append(pad, 8);

    std::vector<std::uint8_t> codewords(bits.size() / 8, 0);
    for (std::size_t i = 0; i < bits.size(); ++i)
        if (bits[i]) codewords[i >> 3] |= static_cast<std::uint8_t>(1 << (7 - (i & 7)));

    Builder builder(version);
    builder.place(add_error_correction(codewords, version));
    int best_mask = 0;
    long best_penalty = std::numeric_limits<long>::max();
    for (int mask = 0; mask < 8; ++mask) {
        builder.apply_mask(mask);
        builder.format(mask);
        const long penalty = builder.penalty();
        if (penalty < best_penalty) {
            best_penalty = penalty;
            best_mask = mask;
        }
        builder.apply_mask(mask);  // masking twice restores the data
    }
    builder.apply_mask(best_mask);
    builder.format(best_mask);
    return QrCode(version, best_mask, builder.modules());
}

std::string QrCode::svg(int border, int module) const {
    const int pixels = (size_ + 2 * border) * module;
    const std::string side = std::to_string(pixels);
    std::string path;
    // One rectangle per horizontal run of dark modules.
    for (int y = 0; y < size_; ++y)
        for (int x = 0; x < size_;) {
            if (!dark(x, y)) {
                ++x;
                continue;
            }
            int end = x;
            while (end < size_ && dark(end, y)) ++end;
            const int width = (end - x) * module;
            path += "M" + std::to_string((x + border) * module) + " " + std::to_string((y + border) * module) + "h" +
                    std::to_string(width) + "v" + std::to_string(module) + "h-" + std::to_string(width) + "z";
            x = end;
        }
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + side + "\" height=\"" + side + "\" viewBox=\"0 0 " +
           side + " " + side + "\" shape-rendering=\"crispEdges\"><path fill=\"#000\" d=\"" + path + "\"/></svg>\n";
}

}  // namespace calvorinth::bridge
