#include "jpeg.hpp"

namespace calvorinth::phonesim {

std::optional<ImageSize> jpeg_size(std::string_view bytes) {
    auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    if (bytes.size() < 4 || at(0) != 0xFF || at(1) != 0xD8) return std::nullopt;
    std::size_t pos = 2;
    while (pos < bytes.size()) {
        if (at(pos) != 0xFF) return std::nullopt;  // segments follow each other; nothing else between
        while (pos < bytes.size() && at(pos) == 0xFF) ++pos;  // fill bytes
        if (pos >= bytes.size()) return std::nullopt;
        const unsigned marker = at(pos++);
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;  // no length field
        if (marker == 0xD8 || marker == 0xD9 || marker == 0xDA) return std::nullopt;  // no frame header first
        if (pos + 2 > bytes.size()) return std::nullopt;
        const std::size_t length = static_cast<std::size_t>(at(pos) << 8 | at(pos + 1));
        if (length < 2 || pos + length > bytes.size()) return std::nullopt;
        const bool start_of_frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (start_of_frame) {
            if (marker > 0xC2 || length < 8 || at(pos + 2) != 8) return std::nullopt;
            ImageSize size{at(pos + 5) << 8 | at(pos + 6), at(pos + 3) << 8 | at(pos + 4)};
            if (size.width == 0 || size.height == 0) return std::nullopt;
            return size;
        }
        pos += length;
    }
    return std::nullopt;
}

}  // namespace calvorinth::phonesim
