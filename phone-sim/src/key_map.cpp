#include "key_map.hpp"

#include <cstdio>

namespace calvorinth::phonesim {

namespace {

// Letters a dead key composes: grave, acute, circumflex, tilde and diaeresis over a base letter.
constexpr std::u32string_view kComposed =
    U"ÀÈÌÒÙàèìòùǸǹẀẁỲỳ"                    // grave
    U"ÁÉÍÓÚÝáéíóúýĆćǴǵḰḱĹĺḾḿŃńṔṕŔŕŚśẂẃŹź"  // acute
    U"ÂÊÎÔÛâêîôûĈĉĜĝĤĥĴĵŜŝŴŵŶŷẐẑ"          // circumflex
    U"ÃẼĨÑÕŨṼỸãẽĩñõũṽỹ"                    // tilde
    U"ÄËḦÏÖÜẄẌŸäëḧïöẗüẅẍÿ";                // diaeresis

bool has_keys(char32_t c) {
    if (c == U'\n' || c == U'\t' || (c >= 0x20 && c < 0x7f)) return true;
    return kComposed.find(c) != std::u32string_view::npos;
}

// The next code point; a malformed sequence reads as U+FFFD, as Java's decoder does.
char32_t next_code_point(std::string_view s, std::size_t& at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char lead = byte(at);
    int length = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : (lead >> 3) == 30 ? 4 : 0;
    if (length == 0) {
        ++at;
        return U'\uFFFD';
    }
    if (at + length > s.size()) {
        // Cut short by the end: what there is of it is one malformed character.
        ++at;
        while (at < s.size() && (byte(at) & 0xc0) == 0x80) ++at;
        return U'\uFFFD';
    }
    char32_t c = length == 1 ? lead : lead & (0x7f >> length);
    for (int i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xc0) != 0x80) {
            at += i;
            return U'\uFFFD';
        }
        c = (c << 6) | (byte(at + i) & 0x3f);
    }
    at += length;
    static constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < kSmallest[length] || c > 0x10ffff || (c >= 0xd800 && c <= 0xdfff)) return U'\uFFFD';
    return c;
}

std::string unit_text(unsigned unit) {
    char text[8];
    std::snprintf(text, sizeof text, "u+%04x", unit);
    return text;
}

}  // namespace

KeyMapTyping type_through_key_map(std::string_view utf8) {
    KeyMapTyping result;
    for (std::size_t at = 0; at < utf8.size();) {
        const std::size_t from = at;
        const char32_t c = next_code_point(utf8, at);
        if (c != U'\uFFFD' && has_keys(c)) {
            result.typed.append(utf8.substr(from, at - from));
        } else if (c >= 0x10000) {
            const char32_t v = c - 0x10000;
            result.dropped.push_back(unit_text(0xd800 + (v >> 10)));
            result.dropped.push_back(unit_text(0xdc00 + (v & 0x3ff)));
        } else {
            result.dropped.push_back(unit_text(c));
        }
    }
    return result;
}

}  // namespace calvorinth::phonesim
