#pragma once
// The About dialog's platform-free parts: its in-memory template (the DLGTEMPLATE format,
// little-endian) and the fitting of the logo picture into its control.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace calvorinth::launcher {

inline constexpr int kIconControl = 101;
inline constexpr int kLogoControl = 107;

// The dialog with its nine items; the log path is the text of the read-only edit control.
std::vector<std::uint8_t> statusDialogTemplate(std::string_view logPath);

// The plain-text fallback when the dialog cannot be created.
std::string statusText(std::string_view logPath);

struct Picture {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;  // 0x00RRGGBB, row by row from the top
};

// A W×H top-down bitmap in the background colour with the picture scaled into it (nearest
// neighbour, aspect kept): by width when it fits, else by height; centred vertically and
// aligned to the right edge.
std::vector<std::uint32_t> fitLogo(const Picture& picture, int width, int height, std::uint32_t background);

// A COLORREF (0x00BBGGRR) as 0x00RRGGBB.
std::uint32_t rgbFromColorRef(std::uint32_t colorRef);

}  // namespace calvorinth::launcher
