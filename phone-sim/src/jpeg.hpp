#pragma once
// The picture size a JPEG file announces, as a phone's image decoder reads it before decoding.

#include <optional>
#include <string_view>

namespace calvorinth::phonesim {

struct ImageSize {
    int width = 0;
    int height = 0;
};

// The size in the first start-of-frame segment of an 8-bit baseline, extended or progressive
// JPEG (SOF0, SOF1, SOF2). Nothing for anything else: not a JPEG, cut before that segment,
// lossless, arithmetic-coded or 12-bit (which the phone's decoder does not take), or a zero size.
std::optional<ImageSize> jpeg_size(std::string_view bytes);

}  // namespace calvorinth::phonesim
