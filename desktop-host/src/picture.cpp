#include "picture.hpp"

#include <algorithm>
#include <cmath>

namespace calvorinth::desktop {

double frame_scale(int w, int h) { return std::min({1.0, 1600.0 / w, 900.0 / h}); }

std::optional<Size> frame_size(int w, int h) {
    if (w < 1 || w > 32768 || h < 1 || h > 32768) return std::nullopt;
    double scale = frame_scale(w, h);
    Size out{static_cast<int>(w * scale), static_cast<int>(h * scale)};
    out.width = std::max(out.width, 1);
    out.height = std::max(out.height, 1);
    return out;
}

namespace {

// For each output index, the source indices it covers with their weights (fixed point, sum 1<<16).
struct Span {
    int first = 0;
    std::vector<std::uint32_t> weights;
};

std::vector<Span> spans(int from, int to) {
    std::vector<Span> out(to);
    double step = static_cast<double>(from) / to;
    for (int i = 0; i < to; ++i) {
        double a = i * step, b = (i + 1) * step;
        int first = static_cast<int>(a), last = std::min(from - 1, static_cast<int>(std::ceil(b)) - 1);
        out[i].first = first;
        std::uint32_t total = 0;
        for (int s = first; s <= last; ++s) {
            double cover = std::min<double>(b, s + 1) - std::max<double>(a, s);
            auto w = static_cast<std::uint32_t>(std::lround(cover / step * 65536));
            out[i].weights.push_back(w);
            total += w;
        }
        // Rounding leftovers go to the largest weight, so a flat picture stays flat.
        auto biggest = std::max_element(out[i].weights.begin(), out[i].weights.end());
        *biggest += 65536 - total;
    }
    return out;
}

}  // namespace

Bgrx scale_down(const std::uint8_t* pixels, Size from, std::size_t stride, Size to) {
    Bgrx out;
    out.size = to;
    out.stride = static_cast<std::size_t>(to.width) * 4;
    out.pixels.assign(out.stride * to.height, 0);
    auto columns = spans(from.width, to.width), rows = spans(from.height, to.height);
    // Horizontal pass into 32-bit sums per source row, then vertical.
    std::vector<std::uint32_t> row_sums(static_cast<std::size_t>(to.width) * 3 * from.height);
    for (int y = 0; y < from.height; ++y) {
        const std::uint8_t* src = pixels + stride * y;
        std::uint32_t* dst = &row_sums[static_cast<std::size_t>(y) * to.width * 3];
        for (int x = 0; x < to.width; ++x) {
            const Span& s = columns[x];
            std::uint64_t b = 0, g = 0, r = 0;
            for (std::size_t k = 0; k < s.weights.size(); ++k) {
                const std::uint8_t* p = src + (s.first + k) * 4;
                b += std::uint64_t(p[0]) * s.weights[k];
                g += std::uint64_t(p[1]) * s.weights[k];
                r += std::uint64_t(p[2]) * s.weights[k];
            }
            dst[x * 3] = static_cast<std::uint32_t>(b >> 8);  // 8.8 fixed point
            dst[x * 3 + 1] = static_cast<std::uint32_t>(g >> 8);
            dst[x * 3 + 2] = static_cast<std::uint32_t>(r >> 8);
        }
    }
    for (int y = 0; y < to.height; ++y) {
        const Span& s = rows[y];
        std::uint8_t* dst = &out.pixels[out.stride * y];
        for (int x = 0; x < to.width * 3; ++x) {
            std::uint64_t sum = 0;
            for (std::size_t k = 0; k < s.weights.size(); ++k)
                sum += std::uint64_t(row_sums[(s.first + k) * to.width * 3 + x]) * s.weights[k];
            // 8.8 × 0.16 fixed point: 24 fraction bits, rounded.
            dst[(x / 3) * 4 + x % 3] = static_cast<std::uint8_t>(std::min<std::uint64_t>(255, (sum + (1u << 23)) >> 24));
        }
    }
    return out;
}

void draw_pointer(Bgrx& picture, const std::uint32_t* argb, Size pointer, int left, int top, double scale) {
    int w = static_cast<int>(pointer.width * scale), h = static_cast<int>(pointer.height * scale);
    for (int y = 0; y < h; ++y) {
        int py = top + y;
        if (py < 0 || py >= picture.size.height) continue;
        int sy = std::min(pointer.height - 1, static_cast<int>(y / scale));
        for (int x = 0; x < w; ++x) {
            int px = left + x;
            if (px < 0 || px >= picture.size.width) continue;
            int sx = std::min(pointer.width - 1, static_cast<int>(x / scale));
            std::uint32_t c = argb[static_cast<std::size_t>(sy) * pointer.width + sx];
            std::uint32_t alpha = c >> 24;
            std::uint8_t* p = &picture.pixels[picture.stride * py + static_cast<std::size_t>(px) * 4];
            for (int k = 0; k < 3; ++k) {
                std::uint32_t src = (c >> (8 * k)) & 0xff;
                p[k] = static_cast<std::uint8_t>(std::min<std::uint32_t>(255, src + (p[k] * (255 - alpha) + 127) / 255));
            }
        }
    }
}

}  // namespace calvorinth::desktop
