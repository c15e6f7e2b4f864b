#pragma once
// The scrcpy control messages the bridge writes to the phone's control socket: the page's
// input messages encoded byte for byte, and the messages the session itself sends.
// Pure functions; a refused input throws UserFailure with the text the page shows.

#include <boost/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>

namespace calvorinth::bridge {

inline constexpr std::string_view kUnsupportedCommand = "Perintah tidak didukung.";
inline constexpr std::string_view kPowerKeyRefused = "Gunakan tombol layar HP, bukan Power keyboard.";
inline constexpr std::string_view kTextRefused = "Teks maksimum 300 byte per pengiriman.";
inline constexpr std::string_view kScrollRefused = "Nilai scroll di luar batas.";
inline constexpr std::string_view kScreenRefused = "Status layar tidak valid.";

// Android key codes the bridge treats specially.
inline constexpr int kKeyHome = 3;
inline constexpr int kKeyBack = 4;
inline constexpr int kKeyPower = 26;
inline constexpr int kKeyRecentApps = 187;

// The bytes for one `touch`, `key`, `text`, `scroll` or `screen` message, with the video size
// the coordinates refer to. Values outside the picture are refused, never clamped.
std::string control(const boost::json::object& message, int width, int height);

// SET_DISPLAY_POWER: 10, then 1 (on) or 0 (off).
std::string display_power_message(bool on);
// START_APP: 16, the UTF-8 length in one byte, the name. Package names are ASCII and at most
// 200 characters, so the length always fits.
std::string start_app_message(std::string_view package);
// RESET_VIDEO: the single byte 17.
std::string reset_video_message();
// RESIZE_DISPLAY: 21, width and height as big-endian u16.
std::string resize_display_message(int width, int height);

}  // namespace calvorinth::bridge
