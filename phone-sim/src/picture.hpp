#pragma once
// An I420 picture (the encoder's input) with the few drawing operations the synthetic screens use.

#include <cstdint>
#include <string_view>
#include <vector>

namespace calvorinth::phonesim {

class Picture {
public:
    Picture(int width, int height);

    int width() const { return width_; }
    int height() const { return height_; }
    std::uint8_t* plane(int i) { return i == 0 ? y_.data() : i == 1 ? u_.data() : v_.data(); }
    int stride(int i) const { return i == 0 ? width_ : width_ / 2; }

    void fill(std::uint32_t rgb);
    void fill_rect(int x, int y, int w, int h, std::uint32_t rgb);
    // Draws text with the 5x7 font, each font pixel `scale` pixels wide; returns the width drawn.
    int draw_text(int x, int y, int scale, std::string_view text, std::uint32_t rgb);
    static int text_width(int scale, std::string_view text) { return static_cast<int>(text.size()) * 6 * scale; }

private:
    int width_, height_;
    std::vector<std::uint8_t> y_, u_, v_;
};

// RGB helpers.
std::uint32_t shade(std::uint32_t rgb, double factor);
// Black or white, whichever reads better on the colour.
std::uint32_t contrast_text(std::uint32_t rgb);

}  // namespace calvorinth::phonesim
