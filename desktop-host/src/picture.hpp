#pragma once
// Frame geometry and the pixel work that the X11 capture does itself (Windows does it in GDI).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace calvorinth::desktop {

struct Size {
    int width = 0;
    int height = 0;
    bool operator==(const Size&) const = default;
};

// The frame size for a screen: never enlarged, fitting 1600×900. Nothing when the screen size
// is outside 1 to 32768.
std::optional<Size> frame_size(int screen_width, int screen_height);
double frame_scale(int screen_width, int screen_height);

// 32-bit pixels stored blue, green, red, unused; rows of `stride` bytes.
struct Bgrx {
    Size size;
    std::size_t stride = 0;
    std::vector<std::uint8_t> pixels;
};

// Area-averaging reduction (each output pixel is the weighted mean of the source pixels it
// covers), the counterpart of a halftone stretch. `to` is at most the source size.
Bgrx scale_down(const std::uint8_t* pixels, Size from, std::size_t stride, Size to);

// Draws a pointer image (premultiplied ARGB, one 32-bit value per pixel, as X servers give it) with its top-left
// corner at (left, top) of the picture, scaled by `scale`, blending by its alpha.
void draw_pointer(Bgrx& picture, const std::uint32_t* argb, Size pointer, int left, int top, double scale);

}  // namespace calvorinth::desktop
