#pragma once
#include <string>
#include <string_view>

namespace calvorinth {

// Decodes bytes as UTF-8, replacing each invalid sequence with U+FFFD (as a lenient decoder
// with "replace" errors does), and returns valid UTF-8.
std::string utf8_with_replacement(std::string_view bytes);

// The last `count` code points of valid UTF-8 text.
std::string_view last_code_points(std::string_view utf8, std::size_t count);

// Compares without leaking where the texts differ through timing.
bool constant_time_equal(std::string_view a, std::string_view b);

// Removes leading and trailing ASCII whitespace (what the phone tools print around values).
std::string_view trim(std::string_view text);

// The text with ASCII letters in lower case; other bytes as they are.
std::string ascii_lower(std::string_view text);

}  // namespace calvorinth
