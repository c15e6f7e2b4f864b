#pragma once
// A path as UTF-8 text and back, the same on Linux and on Windows (where the native form is
// UTF-16).
#include <filesystem>
#include <string>
#include <string_view>

namespace calvorinth {

inline std::string path_utf8(const std::filesystem::path& path) {
    std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

inline std::filesystem::path path_from_utf8(std::string_view text) {
    return std::filesystem::path(std::u8string(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

}  // namespace calvorinth
