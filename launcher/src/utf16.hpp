#pragma once
#include <string>
#include <string_view>

namespace calvorinth::launcher {

// UTF-8 to UTF-16, code point by code point: a character outside the basic plane becomes a
// surrogate pair, an invalid byte becomes U+FFFD.
std::u16string toUtf16(std::string_view utf8);

}  // namespace calvorinth::launcher
