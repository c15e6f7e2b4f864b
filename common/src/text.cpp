#include "common/text.hpp"

#include <cstdint>

namespace calvorinth {

std::string utf8_with_replacement(std::string_view in) {
    static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(in.size());
    std::size_t i = 0;
    const std::size_t n = in.size();
    auto byte = [&](std::size_t k) { return std::uint8_t(in[k]); };
    auto continuation = [&](std::size_t k) { return k < n && (byte(k) & 0xC0) == 0x80; };
    while (i < n) {
        std::uint8_t c = byte(i);
        if (c < 0x80) {
            out += char(c);
            ++i;
            continue;
        }
        // Lengths and second-byte ranges per the Unicode well-formed table; a maximal invalid
        // prefix becomes one replacement character.
        std::size_t length = 0;
        std::uint8_t lo = 0x80, hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) length = 2;
        else if (c == 0xE0) { length = 3; lo = 0xA0; }
        else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) length = 3;
        else if (c == 0xED) { length = 3; hi = 0x9F; }
        else if (c == 0xF0) { length = 4; lo = 0x90; }
        else if (c >= 0xF1 && c <= 0xF3) length = 4;
        else if (c == 0xF4) { length = 4; hi = 0x8F; }
        if (length == 0) {
            out += kReplacement;
            ++i;
            continue;
        }
        std::size_t k = i + 1;
        bool ok = k < n && byte(k) >= lo && byte(k) <= hi;
        if (ok) {
            ++k;
            while (k < i + length && continuation(k)) ++k;
            ok = k == i + length;
        }
        if (!ok) {
            out += kReplacement;
            i = k;
            continue;
        }
        out.append(in.substr(i, length));
        i += length;
    }
    return out;
}

std::string_view last_code_points(std::string_view utf8, std::size_t count) {
    std::size_t start = utf8.size();
    while (count > 0 && start > 0) {
        --start;
        while (start > 0 && (std::uint8_t(utf8[start]) & 0xC0) == 0x80) --start;
        --count;
    }
    return utf8.substr(start);
}

bool constant_time_equal(std::string_view a, std::string_view b) {
    // The length is not secret (tokens have a fixed length); the contents are.
    volatile std::uint8_t diff = a.size() == b.size() ? 0 : 1;
    std::size_t n = a.size() < b.size() ? a.size() : b.size();
    for (std::size_t i = 0; i < n; ++i) diff = diff | (std::uint8_t(a[i]) ^ std::uint8_t(b[i]));
    return diff == 0;
}

std::string_view trim(std::string_view text) {
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!text.empty() && space(text.front())) text.remove_prefix(1);
    while (!text.empty() && space(text.back())) text.remove_suffix(1);
    return text;
}

std::string ascii_lower(std::string_view text) {
    std::string lower(text);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lower;
}

}  // namespace calvorinth
