#include "unicode_text.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

namespace calvorinth::bridge {

namespace {

struct CaseFolding {
    char32_t code;
    std::array<char32_t, 3> folded;  // unused tail entries are 0
};

constexpr CaseFolding kCaseFoldings[] = {
#include "case_folding_table.inc"
};

constexpr bool by_code(const CaseFolding& a, const CaseFolding& b) { return a.code < b.code; }
static_assert(std::is_sorted(std::begin(kCaseFoldings), std::end(kCaseFoldings), by_code),
              "case folding table must be in code point order for binary search");

constexpr char32_t kReplacement = 0xFFFD;

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

}  // namespace

char32_t next_code_point(std::string_view utf8, std::size_t& pos) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(utf8[i]); };
    const unsigned char lead = byte(pos);
    if (lead < 0x80) {
        ++pos;
        return lead;
    }
    std::size_t length = 0;
    char32_t code = 0;
    char32_t minimum = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, code = lead & 0x1F, minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, code = lead & 0x0F, minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, code = lead & 0x07, minimum = 0x10000;
    }
    if (length == 0 || pos + length > utf8.size()) {
        ++pos;
        return kReplacement;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if (!is_continuation(byte(pos + i))) {
            ++pos;
            return kReplacement;
        }
        code = (code << 6) | (byte(pos + i) & 0x3F);
    }
    if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
        ++pos;
        return kReplacement;
    }
    pos += length;
    return code;
}

bool is_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 ||
           c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
           c == 0x202F || c == 0x205F || c == 0x3000;
}

std::u32string case_fold(std::string_view utf8) {
    std::u32string folded;
    folded.reserve(utf8.size());
    for (std::size_t pos = 0; pos < utf8.size();) {
        const char32_t c = next_code_point(utf8, pos);
        const auto found = std::lower_bound(std::begin(kCaseFoldings), std::end(kCaseFoldings),
                                            CaseFolding{c, {}}, by_code);
        if (found == std::end(kCaseFoldings) || found->code != c) {
            folded.push_back(c);
            continue;
        }
        for (char32_t f : found->folded) {
            if (f != 0) folded.push_back(f);
        }
    }
    return folded;
}

std::string_view first_code_points(std::string_view utf8, std::size_t count) {
    std::size_t pos = 0;
    for (; count > 0 && pos < utf8.size(); --count) next_code_point(utf8, pos);
    return utf8.substr(0, pos);
}

}  // namespace calvorinth::bridge
