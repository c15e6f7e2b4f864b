#include "picture.hpp"

#include "font.hpp"

#include <algorithm>
#include <cstring>

namespace calvorinth::phonesim {

namespace {

struct Yuv {
    std::uint8_t y, u, v;
};

// BT.601 limited range, as H.264 decoders assume by default.
Yuv to_yuv(std::uint32_t rgb) {
    double r = (rgb >> 16) & 0xff, g = (rgb >> 8) & 0xff, b = rgb & 0xff;
    auto clamp = [](double v) { return static_cast<std::uint8_t>(std::clamp(v + 0.5, 0.0, 255.0)); };
    return {clamp(16 + (65.738 * r + 129.057 * g + 25.064 * b) / 256),
            clamp(128 + (-37.945 * r - 74.494 * g + 112.439 * b) / 256),
            clamp(128 + (112.439 * r - 94.154 * g - 18.285 * b) / 256)};
}

}  // namespace

Picture::Picture(int width, int height)
    : width_(width), height_(height),
      y_(static_cast<std::size_t>(width) * height),
      u_(static_cast<std::size_t>(width / 2) * (height / 2)),
      v_(static_cast<std::size_t>(width / 2) * (height / 2)) {}

void Picture::fill(std::uint32_t rgb) {
    Yuv c = to_yuv(rgb);
    std::memset(y_.data(), c.y, y_.size());
    std::memset(u_.data(), c.u, u_.size());
    std::memset(v_.data(), c.v, v_.size());
}

void Picture::fill_rect(int x, int y, int w, int h, std::uint32_t rgb) {
    int x0 = std::max(0, x), y0 = std::max(0, y);
    int x1 = std::min(width_, x + w), y1 = std::min(height_, y + h);
    if (x0 >= x1 || y0 >= y1) return;
    Yuv c = to_yuv(rgb);
    for (int row = y0; row < y1; ++row) std::memset(&y_[static_cast<std::size_t>(row) * width_ + x0], c.y, x1 - x0);
    int cx0 = x0 / 2, cx1 = (x1 + 1) / 2, cy0 = y0 / 2, cy1 = (y1 + 1) / 2;
    int cw = width_ / 2;
    cx1 = std::min(cx1, cw);
    cy1 = std::min(cy1, height_ / 2);
    for (int row = cy0; row < cy1; ++row) {
        std::memset(&u_[static_cast<std::size_t>(row) * cw + cx0], c.u, cx1 - cx0);
        std::memset(&v_[static_cast<std::size_t>(row) * cw + cx0], c.v, cx1 - cx0);
    }
}

int Picture::draw_text(int x, int y, int scale, std::string_view text, std::uint32_t rgb) {
    int cursor = x;
    for (char c : text) {
        const auto& g = glyph(c);
        for (int row = 0; row < kGlyphHeight; ++row)
            for (int col = 0; col < kGlyphWidth; ++col)
                if (g[row] & (0x10 >> col)) fill_rect(cursor + col * scale, y + row * scale, scale, scale, rgb);
        cursor += 6 * scale;
    }
    return cursor - x;
}

std::uint32_t shade(std::uint32_t rgb, double factor) {
    auto part = [&](int shift) {
        double v = ((rgb >> shift) & 0xff) * factor;
        return static_cast<std::uint32_t>(std::clamp(v, 0.0, 255.0)) << shift;
    };
    return part(16) | part(8) | part(0);
}

std::uint32_t contrast_text(std::uint32_t rgb) {
    double luma = 0.299 * ((rgb >> 16) & 0xff) + 0.587 * ((rgb >> 8) & 0xff) + 0.114 * (rgb & 0xff);
    return luma > 150 ? 0x101010 : 0xffffff;
}

}  // namespace calvorinth::phonesim
