#pragma once
// What each input command becomes: the x64 SendInput records on Windows, and the XTest events
// on X11. Both are plain data, built without the platform so they can be checked anywhere.

#include "command.hpp"

#include <array>
#include <cstdint>
#include <vector>

namespace calvorinth::desktop {

// One x64 INPUT structure, byte for byte: type, 4 bytes of padding, then the 32-byte union.
using InputRecord = std::array<std::uint8_t, 40>;

// The records for a valid command, in the order they are sent in one call.
std::vector<InputRecord> input_records(const Command& command);

// The X11 counterpart of the same table.
struct FakeEvent {
    enum class Kind { motion, button, key, character };
    Kind kind;
    bool press = false;
    int x = 0, y = 0;          // motion: pixel position on the screen
    unsigned button = 0;       // button: 1 left, 2 middle, 3 right, 4/5 wheel forward/back
    unsigned long keysym = 0;  // key and character
};

std::vector<FakeEvent> fake_events(const Command& command, int width, int height);

// The keysym that types one character (Latin-1 directly, else the Unicode keysym range).
unsigned long character_keysym(char32_t code_point);

}  // namespace calvorinth::desktop
