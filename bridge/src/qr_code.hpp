#pragma once
// QR codes for pairing: byte mode, error correction level M, the smallest version that fits,
// the mask with the lowest penalty. No third-party encoder builds for both of our targets.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace calvorinth::bridge {

class QrCode {
public:
    // The symbol for `data`, or none when it exceeds version 40 (2331 bytes).
    static std::optional<QrCode> encode(std::string_view data);

    int version() const { return version_; }
    int size() const { return size_; }
    int mask() const { return mask_; }
    bool dark(int x, int y) const { return modules_[static_cast<std::size_t>(y * size_ + x)] != 0; }

    // An SVG document: one path of the dark modules, `border` light modules around them,
    // `module` pixels per module.
    std::string svg(int border = 4, int module = 8) const;

private:
    QrCode(int version, int mask, std::vector<unsigned char> modules);

    int version_;
    int size_;
    int mask_;
    std::vector<unsigned char> modules_;
};

}  // namespace calvorinth::bridge
