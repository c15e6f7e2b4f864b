#pragma once
// The input commands the phone viewer sends: strict decoding, validation and the key table.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace calvorinth::desktop {

struct Command {
    std::string action;
    double x = 0;  // fractions of the primary monitor's width and height, 0 to 1
    double y = 0;
    std::int64_t delta = 0;  // wheel steps for "scroll"
    std::string key;         // key name for "key"
    std::string text;        // UTF-8 text for "text"
};

inline constexpr std::size_t kInputBodyLimit = 16384;
inline constexpr std::size_t kTextLimit = 2000;  // code points

// One JSON object with only the command's keys (missing keys keep their zero values), followed
// by nothing but white space. Nothing when the body is not exactly that.
std::optional<Command> decode_command(std::string_view body);

// Nothing when the command may be applied, else the reason ("invalid position", …).
std::optional<std::string> validate(const Command& command);

// The virtual-key codes a key name presses, in order; empty for an unknown name.
std::span<const std::uint16_t> key_codes(std::string_view name);

// The text's code points (valid UTF-8 is guaranteed by the decoder).
std::u32string code_points(std::string_view utf8);

}  // namespace calvorinth::desktop
