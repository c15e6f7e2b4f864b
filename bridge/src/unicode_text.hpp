#pragma once
// Unicode helpers for reading text that tools on the phone print: UTF-8 decoding,
// whitespace as str.split()/str.strip() see it, and full case folding.

#include <cstddef>
#include <string>
#include <string_view>

namespace calvorinth::bridge {

// Decodes the code point at `pos` and advances past it. A byte that does not start a
// well-formed sequence decodes as U+FFFD and advances by one byte.
char32_t next_code_point(std::string_view utf8, std::size_t& pos);

// Whitespace in Python's sense (str.split(), str.strip()): ASCII blanks, U+001C..U+001F,
// U+0085, U+00A0 and the Unicode space separators and line/paragraph separators.
bool is_space(char32_t c);

// Full case folding (CaseFolding.txt statuses C and F), the same as str.casefold():
// "Straße" and "STRASSE" fold alike.
std::u32string case_fold(std::string_view utf8);

// The first `count` code points of `utf8`.
std::string_view first_code_points(std::string_view utf8, std::size_t count);

}  // namespace calvorinth::bridge
