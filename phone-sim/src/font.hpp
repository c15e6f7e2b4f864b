#pragma once
// A 5x7 pixel font for the synthetic screens and icons (printable ASCII).

#include <array>
#include <cstdint>

namespace calvorinth::phonesim {

constexpr int kGlyphWidth = 5;
constexpr int kGlyphHeight = 7;

// Rows top to bottom; bit 4 is the leftmost pixel. Characters outside ASCII 32-126 draw as '?'.
const std::array<std::uint8_t, kGlyphHeight>& glyph(char c);

}  // namespace calvorinth::phonesim
