#pragma once
// The scrcpy control messages the server reads from its control socket, decoded to values.

#include <boost/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>

namespace calvorinth::phonesim {

namespace control_type {
constexpr int inject_keycode = 0;
constexpr int inject_text = 1;
constexpr int inject_touch_event = 2;
constexpr int inject_scroll_event = 3;
constexpr int back_or_screen_on = 4;
constexpr int set_display_power = 10;
constexpr int start_app = 16;
constexpr int reset_video = 17;
constexpr int resize_display = 21;
}  // namespace control_type

struct ControlMessage {
    int type = -1;
    std::string name;           // "INJECT_TOUCH_EVENT", ...
    boost::json::object fields; // decoded values, with "type" (the name) and "hex" (the raw bytes)
    std::string raw;

    // Convenience values of the common messages.
    int action = 0;
    std::int64_t keycode = 0;
    std::int32_t x = 0, y = 0;
    std::uint16_t screen_width = 0, screen_height = 0;
    double hscroll = 0, vscroll = 0;  // in scroll steps (the i16 value / 2048)
    std::string text;                  // INJECT_TEXT, START_APP
    bool on = false;                   // SET_DISPLAY_POWER
    std::uint16_t width = 0, height = 0;  // RESIZE_DISPLAY
};

enum class ControlParse { complete, need_more, unknown_type };

// Decodes the message at the start of `buffer`. On `complete`, `consumed` is its length.
ControlParse parse_control(std::string_view buffer, ControlMessage& message, std::size_t& consumed);

std::string hex_bytes(std::string_view bytes);

}  // namespace calvorinth::phonesim
