#include "qr_scan.hpp"

#include "common/atomic_file.hpp"
#include "common/base64.hpp"

#include <zbar.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace calvorinth::phonesim {
using namespace zbar;  // zbar.h declares its C API in namespace zbar under C++
namespace {

constexpr std::size_t kMaxImageBytes = 8u << 20;
constexpr int kMaxSide = 8192;
constexpr auto kRasteriseLimit = std::chrono::seconds(15);

std::uint32_t be32(const std::string& s, std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(s[at])) << 24 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 1])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 2])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 3]));
}

int paeth(int a, int b, int c) {
    const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc) return a;
    return pb <= pc ? b : c;
}

std::string read_limited(const std::filesystem::path& path) {
    std::string bytes;
    // A file over 8 MiB is no picture of a pairing code either.
    if (!read_file(path, bytes, kMaxImageBytes)) throw std::runtime_error("cannot read " + path.string());
    return bytes;
}

// The picture's bytes: from a data: address or from a file.
std::string picture_bytes(const std::string& image) {
    if (image.rfind("data:", 0) == 0) {
        const std::size_t comma = image.find(',');
        if (comma == std::string::npos || comma < 7 || image.compare(comma - 7, 7, ";base64") != 0)
            throw std::runtime_error("a data: address of the image must be Base64");
        auto decoded = base64_decode(image.substr(comma + 1));
        if (!decoded || decoded->empty()) throw std::runtime_error("the data: address holds no valid Base64");
        return std::move(*decoded);
    }
    std::string bytes = read_limited(image);
    // A file may hold the image's address copied from the page rather than the image.
    if (bytes.rfind("data:", 0) == 0) {
        while (!bytes.empty() && std::isspace(static_cast<unsigned char>(bytes.back()))) bytes.pop_back();
        return picture_bytes(bytes);
    }
    return bytes;
}

bool is_png(const std::string& bytes) { return bytes.rfind("\x89PNG\r\n\x1a\n", 0) == 0; }

// rsvg-convert, bounded in time; the SVG never reaches a shell.
std::string rasterise_svg(const std::string& svg) {
    char dir_template[] = "/tmp/phone-sim-qr-XXXXXX";
    if (!mkdtemp(dir_template)) throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
    const std::filesystem::path dir(dir_template);
    struct Cleanup {
        std::filesystem::path dir;
        ~Cleanup() {
            std::error_code ec;
            std::filesystem::remove_all(dir, ec);
        }
    } cleanup{dir};
    const std::string in = (dir / "qr.svg").string(), out = (dir / "qr.png").string();
    std::ofstream(in, std::ios::binary) << svg;

    std::vector<std::string> args = {"rsvg-convert", "--background-color=white", "--zoom=2", "-o", out, in};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (const int error = posix_spawnp(&pid, "rsvg-convert", nullptr, nullptr, argv.data(), environ))
        throw std::runtime_error(std::string("cannot run rsvg-convert (librsvg2-bin): ") + std::strerror(error));
    const auto deadline = std::chrono::steady_clock::now() + kRasteriseLimit;
    int status = 0;
    for (;;) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (done < 0 && errno != EINTR) throw std::runtime_error("waitpid failed");
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            throw std::runtime_error("rsvg-convert took longer than 15 s");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("rsvg-convert could not read the SVG");
    return read_limited(out);
}

}  // namespace

GreyImage decode_png_grey(const std::string& png) {
    if (!is_png(png)) throw std::runtime_error("not a PNG image");
    std::size_t at = 8;
    int width = 0, height = 0, depth = 0, colour = -1, interlace = 0;
    std::string compressed;
    bool ended = false;
    while (!ended) {
        if (at + 12 > png.size()) throw std::runtime_error("truncated PNG");
        const std::uint32_t length = be32(png, at);
        const std::string type = png.substr(at + 4, 4);
        if (length > png.size() - at - 12) throw std::runtime_error("truncated PNG");
        const std::string data = png.substr(at + 8, length);
        if (type == "IHDR" && length >= 13) {
            width = static_cast<int>(std::min<std::uint32_t>(be32(data, 0), kMaxSide + 1));
            height = static_cast<int>(std::min<std::uint32_t>(be32(data, 4), kMaxSide + 1));
            depth = static_cast<unsigned char>(data[8]);
            colour = static_cast<unsigned char>(data[9]);
            interlace = static_cast<unsigned char>(data[12]);
        } else if (type == "IDAT") {
            compressed += data;
        } else if (type == "IEND") {
            ended = true;
        }
        at += 12 + length;
    }
    int channels = 0;
    switch (colour) {
    case 0: channels = 1; break;
    case 2: channels = 3; break;
    case 4: channels = 2; break;
    case 6: channels = 4; break;
    default: throw std::runtime_error("unsupported PNG colour type");
    }
    if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide) throw std::runtime_error("PNG size out of range");
    if (depth != 8 || interlace != 0) throw std::runtime_error("only 8-bit non-interlaced PNG images are read");

    const std::size_t stride = static_cast<std::size_t>(width) * channels;
    std::vector<std::uint8_t> raw((stride + 1) * static_cast<std::size_t>(height));
    uLongf size = static_cast<uLongf>(raw.size());
    if (uncompress(raw.data(), &size, reinterpret_cast<const Bytef*>(compressed.data()),
                   static_cast<uLong>(compressed.size())) != Z_OK ||
        size != raw.size())
        throw std::runtime_error("corrupt PNG image data");

    std::vector<std::uint8_t> current(stride), previous(stride, 0);
    GreyImage image{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height)};
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* line = &raw[static_cast<std::size_t>(y) * (stride + 1)];
        const int filter = line[0];
        for (std::size_t i = 0; i < stride; ++i) {
            const int a = i >= static_cast<std::size_t>(channels) ? current[i - channels] : 0;
            const int b = previous[i];
            const int c = i >= static_cast<std::size_t>(channels) ? previous[i - channels] : 0;
            int predictor = 0;
            switch (filter) {
            case 0: predictor = 0; break;
            case 1: predictor = a; break;
            case 2: predictor = b; break;
            case 3: predictor = (a + b) / 2; break;
            case 4: predictor = paeth(a, b, c); break;
            default: throw std::runtime_error("corrupt PNG filter");
            }
            current[i] = static_cast<std::uint8_t>(line[1 + i] + predictor);
        }
        for (int x = 0; x < width; ++x) {
            const std::uint8_t* p = &current[static_cast<std::size_t>(x) * channels];
            int grey = channels >= 3 ? (p[0] * 299 + p[1] * 587 + p[2] * 114) / 1000 : p[0];
            const int alpha = channels == 2 ? p[1] : channels == 4 ? p[3] : 255;
            grey = (grey * alpha + 255 * (255 - alpha)) / 255;
            image.pixels[static_cast<std::size_t>(y) * width + x] = static_cast<std::uint8_t>(grey);
        }
        std::swap(current, previous);
    }
    return image;
}

std::string scan_qr_image(const std::string& image) {
    std::string bytes = picture_bytes(image);
    if (!is_png(bytes)) {
        if (bytes.find("<svg") == std::string::npos) throw std::runtime_error("the image is neither SVG nor PNG");
        bytes = rasterise_svg(bytes);
    }
    const GreyImage grey = decode_png_grey(bytes);

    std::unique_ptr<zbar_image_scanner_t, decltype(&zbar_image_scanner_destroy)> scanner(zbar_image_scanner_create(),
                                                                                      zbar_image_scanner_destroy);
    zbar_image_scanner_set_config(scanner.get(), ZBAR_NONE, ZBAR_CFG_ENABLE, 0);
    zbar_image_scanner_set_config(scanner.get(), ZBAR_QRCODE, ZBAR_CFG_ENABLE, 1);
    std::unique_ptr<zbar_image_t, decltype(&zbar_image_destroy)> picture(zbar_image_create(), zbar_image_destroy);
    zbar_image_set_format(picture.get(), zbar_fourcc('Y', '8', '0', '0'));
    zbar_image_set_size(picture.get(), static_cast<unsigned>(grey.width), static_cast<unsigned>(grey.height));
    zbar_image_set_data(picture.get(), grey.pixels.data(), grey.pixels.size(), nullptr);
    if (zbar_scan_image(scanner.get(), picture.get()) <= 0) throw std::runtime_error("no QR code found in the image");
    std::vector<std::string> found;
    for (const zbar_symbol_t* s = zbar_image_first_symbol(picture.get()); s; s = zbar_symbol_next(s))
        if (zbar_symbol_get_type(s) == ZBAR_QRCODE)
            found.emplace_back(zbar_symbol_get_data(s), zbar_symbol_get_data_length(s));
    if (found.size() != 1) throw std::runtime_error(found.empty() ? "no QR code found in the image" : "more than one QR code in the image");
    return found.front();
}

}  // namespace calvorinth::phonesim
