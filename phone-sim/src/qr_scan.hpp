#pragma once
// The simulated phone's camera: it reads a pairing QR code from the picture the page shows.

#include <cstdint>
#include <string>
#include <vector>

namespace calvorinth::phonesim {

// 8-bit grey levels, rows top to bottom.
struct GreyImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;
};

// A non-interlaced 8-bit PNG (grey, grey+alpha, RGB or RGBA) as grey levels, transparency laid
// over white as a screen shows it. Throws std::runtime_error for anything else.
GreyImage decode_png_grey(const std::string& png);

// The text of the one QR code in `image`: a file holding an SVG or PNG picture, or a
// "data:image/…;base64," address as the page's image carries it. SVG is rasterised with
// rsvg-convert, then read with the zbar library. Throws std::runtime_error with the reason.
std::string scan_qr_image(const std::string& image);

}  // namespace calvorinth::phonesim
