#pragma once
// PNG images (RGBA, 8 bits per channel) written with zlib, and the simulated apps' icons.

#include <cstdint>
#include <string>
#include <vector>

namespace calvorinth::phonesim {

// `rgba` holds width*height*4 bytes, rows top to bottom.
std::string encode_png(int width, int height, const std::vector<std::uint8_t>& rgba);

// A 96x96 launcher icon: a rounded square in the app's colour with its initial.
std::string app_icon_png(const std::string& label, std::uint32_t color);

std::string base64(const std::string& bytes);

}  // namespace calvorinth::phonesim
