#include "zip_names.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>

namespace calvorinth::launcher {

namespace {

struct CaseFolding {
    char32_t code;
    std::array<char32_t, 1> folded;
};

constexpr CaseFolding kSimpleFoldings[] = {
#include "simple_case_folding_table.inc"
};
constexpr auto byCode = [](const CaseFolding& a, const CaseFolding& b) { return a.code < b.code; };
static_assert(std::is_sorted(std::begin(kSimpleFoldings), std::end(kSimpleFoldings), byCode));

char asciiUpper(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }

// Decodes one code point of valid UTF-8 and advances past it.
char32_t nextCodePoint(std::string_view utf8, std::size_t& pos) {
    auto byte = [&](std::size_t i) { return std::uint8_t(utf8[i]); };
    std::uint8_t lead = byte(pos);
    std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t code = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t i = 1; i < length && pos + i < utf8.size(); ++i) code = (code << 6) | (byte(pos + i) & 0x3F);
    pos += length;
    return code;
}

void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(char(c));
    } else if (c < 0x800) {
        out.push_back(char(0xC0 | (c >> 6)));
        out.push_back(char(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(char(0xE0 | (c >> 12)));
        out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(char(0x80 | (c & 0x3F)));
    } else {
        out.push_back(char(0xF0 | (c >> 18)));
        out.push_back(char(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(char(0x80 | (c & 0x3F)));
    }
}

}  // namespace

bool windowsReservedElement(std::string_view element) {
    if (element.empty()) return false;
    // Characters no Windows file name holds; a NUL would also cut the name short on the way
    // to the file system.
    for (char c : element) {
        if (static_cast<unsigned char>(c) < 0x20 || std::string_view("<>:\"|?*").find(c) != std::string_view::npos) {
            return true;
        }
    }
    if (element.back() == '.' || element.back() == ' ') return true;
    // The device name is what comes before the first dot, trailing spaces ignored.
    std::string_view base = element.substr(0, element.find('.'));
    while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
    std::string upper;
    std::transform(base.begin(), base.end(), std::back_inserter(upper), asciiUpper);
    static constexpr std::string_view kDevices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    if (std::find(std::begin(kDevices), std::end(kDevices), upper) != std::end(kDevices)) return true;
    // COM and LPT with one digit, or with a superscript one, two or three (UTF-8 C2 B9/B2/B3).
    std::string_view prefix = std::string_view(upper).substr(0, 3);
    if (prefix != "COM" && prefix != "LPT") return false;
    std::string_view port = std::string_view(upper).substr(3);
    return (port.size() == 1 && port[0] >= '0' && port[0] <= '9') || port == "\xC2\xB9" || port == "\xC2\xB2" ||
           port == "\xC2\xB3";
}

std::string foldedName(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t pos = 0; pos < utf8.size();) {
        char32_t c = nextCodePoint(utf8, pos);
        auto found = std::lower_bound(std::begin(kSimpleFoldings), std::end(kSimpleFoldings), CaseFolding{c, {}}, byCode);
        appendUtf8(out, found != std::end(kSimpleFoldings) && found->code == c ? found->folded[0] : c);
    }
    return out;
}

}  // namespace calvorinth::launcher
