#pragma once
// Parsers for what the phone says about a session's virtual display: the scrcpy server's log
// line naming the display it created, the window manager's orientation answers and the
// activity dump. Pure functions over text, no I/O.

#include <optional>
#include <string>
#include <string_view>

namespace calvorinth::bridge {

// The id of the virtual display that the session log names last ("New display: WxH/DPI
// (id=N)"), looking only at the log's last 65,536 characters. Nothing when no line names one
// or the id is not 1 to 65535: the physical display 0 is never taken for the session's own.
std::optional<int> log_display_id(std::string_view log_bytes);

// `wm get-ignore-orientation-request -d ID`: exactly "ignoreOrientationRequest true|false for
// displayId=ID" for this display, else nothing.
std::optional<bool> parse_ignore_orientation(std::string_view output, int display_id);

// `wm user-rotation -d ID`: exactly "free" or "lock 0" to "lock 3", else nothing.
std::optional<std::string> parse_user_rotation(std::string_view output);

// What `dumpsys activity activities` shows on one display: "app" (an app task is visible),
// "home" (the Home task is), "empty" (nothing visible or resumed) or "unknown" whenever the
// dump leaves any doubt.
std::string virtual_activity_state(std::string_view dump, long long display_id);

}  // namespace calvorinth::bridge
