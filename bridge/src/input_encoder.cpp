#include "input_encoder.hpp"

#include "failure.hpp"
#include "input_checks.hpp"

#include <cfenv>
#include <cmath>

namespace calvorinth::bridge {
namespace json = boost::json;
namespace {

// Control message types of the scrcpy protocol.
constexpr std::uint8_t kInjectKeycode = 0;
constexpr std::uint8_t kInjectText = 1;
constexpr std::uint8_t kInjectTouchEvent = 2;
constexpr std::uint8_t kInjectScrollEvent = 3;
constexpr std::uint8_t kSetDisplayPower = 10;
constexpr std::uint8_t kStartApp = 16;
constexpr std::uint8_t kResetVideo = 17;
constexpr std::uint8_t kResizeDisplay = 21;

constexpr std::size_t kMaxTextBytes = 300;
constexpr double kMaxScroll = 3.0;
// A scroll step of 1.0 is 2048 in the protocol's signed 16-bit fixed point.
constexpr double kScrollScale = 2048.0;
constexpr int kMaxKeyCode = 288;

void put_u8(std::string& out, std::uint8_t v) { out.push_back(static_cast<char>(v)); }
void put_u16(std::string& out, std::uint16_t v) {
    put_u8(out, static_cast<std::uint8_t>(v >> 8));
    put_u8(out, static_cast<std::uint8_t>(v));
}
void put_u32(std::string& out, std::uint32_t v) {
    put_u16(out, static_cast<std::uint16_t>(v >> 16));
    put_u16(out, static_cast<std::uint16_t>(v));
}
void put_u64(std::string& out, std::uint64_t v) {
    put_u32(out, static_cast<std::uint32_t>(v >> 32));
    put_u32(out, static_cast<std::uint32_t>(v));
}

const json::value& member(const json::object& message, std::string_view key) {
    static const json::value missing;
    const json::value* found = message.if_contains(key);
    return found ? *found : missing;
}

struct Point {
    std::int64_t x;
    std::int64_t y;
};

Point point(const json::object& message, int width, int height) {
    const auto x = number(member(message, "x"), 0, width - 1);
    const auto y = number(member(message, "y"), 0, height - 1);
    return {x, y};
}

// A scroll amount: an integer or fractional number (never a boolean), finite, within ±3.
double scroll_amount(const json::value& value) {
    double amount;
    if (value.is_int64()) amount = static_cast<double>(value.get_int64());
    else if (value.is_uint64()) amount = static_cast<double>(value.get_uint64());
    else if (value.is_double()) amount = value.get_double();
    else throw UserFailure(std::string(kScrollRefused));
    if (!std::isfinite(amount) || amount < -kMaxScroll || amount > kMaxScroll)
        throw UserFailure(std::string(kScrollRefused));
    return amount;
}

// Rounded to the nearest integer, ties to even.
std::int16_t scroll_fixed(double amount) {
    const int saved = std::fegetround();
    std::fesetround(FE_TONEAREST);
    const double rounded = std::nearbyint(amount * kScrollScale);
    std::fesetround(saved);
    return static_cast<std::int16_t>(rounded);
}

std::string touch(const json::object& message, int width, int height) {
    const auto action = number(member(message, "action"), 0, 2);
    const Point at = point(message, width, height);
    const bool up = action == 1;
    std::string out;
    put_u8(out, kInjectTouchEvent);
    put_u8(out, static_cast<std::uint8_t>(action));
    put_u64(out, ~std::uint64_t{0});  // the mouse pointer
    put_u32(out, static_cast<std::uint32_t>(at.x));
    put_u32(out, static_cast<std::uint32_t>(at.y));
    put_u16(out, static_cast<std::uint16_t>(width));
    put_u16(out, static_cast<std::uint16_t>(height));
    put_u16(out, up ? 0 : 0xFFFF);  // pressure
    put_u32(out, 0);                // action button
    put_u32(out, up ? 0 : 1);       // buttons: primary while pressed
    return out;
}

std::string key(const json::object& message) {
    const auto code = number(member(message, "key"), 0, kMaxKeyCode);
    if (code == kKeyPower) throw UserFailure(std::string(kPowerKeyRefused));
    std::string out;
    for (std::uint8_t action : {0, 1}) {  // press, then release
        put_u8(out, kInjectKeycode);
        put_u8(out, action);
        put_u32(out, static_cast<std::uint32_t>(code));
        put_u32(out, 0);  // repeat
        put_u32(out, 0);  // meta state
    }
    return out;
}

std::string text(const json::object& message) {
    const json::value& value = member(message, "text");
    if (!value.is_string()) throw UserFailure(std::string(kTextRefused));
    const json::string& utf8 = value.get_string();
    if (utf8.empty() || utf8.size() > kMaxTextBytes) throw UserFailure(std::string(kTextRefused));
    std::string out;
    put_u8(out, kInjectText);
    put_u32(out, static_cast<std::uint32_t>(utf8.size()));
    out.append(utf8.data(), utf8.size());
    return out;
}

std::string scroll(const json::object& message, int width, int height) {
    const Point at = point(message, width, height);
    const double vertical = scroll_amount(member(message, "amount"));
    const json::value* horizontal_value = message.if_contains("amountX");
    const double horizontal = horizontal_value ? scroll_amount(*horizontal_value) : 0.0;
    std::string out;
    put_u8(out, kInjectScrollEvent);
    put_u32(out, static_cast<std::uint32_t>(at.x));
    put_u32(out, static_cast<std::uint32_t>(at.y));
    put_u16(out, static_cast<std::uint16_t>(width));
    put_u16(out, static_cast<std::uint16_t>(height));
    put_u16(out, static_cast<std::uint16_t>(scroll_fixed(horizontal)));
    put_u16(out, static_cast<std::uint16_t>(scroll_fixed(vertical)));
    put_u32(out, 0);  // buttons
    return out;
}

std::string screen(const json::object& message) {
    const json::value& on = member(message, "on");
    if (!on.is_bool()) throw UserFailure(std::string(kScreenRefused));
    return display_power_message(on.get_bool());
}

}  // namespace

std::string control(const json::object& message, int width, int height) {
    const json::value& type = member(message, "type");
    const std::string_view kind = type.is_string() ? std::string_view(type.get_string()) : std::string_view();
    if (kind == "touch") return touch(message, width, height);
    if (kind == "key") return key(message);
    if (kind == "text") return text(message);
    if (kind == "scroll") return scroll(message, width, height);
    if (kind == "screen") return screen(message);
    throw UserFailure(std::string(kUnsupportedCommand));
}

std::string display_power_message(bool on) {
    std::string out;
    put_u8(out, kSetDisplayPower);
    put_u8(out, on ? 1 : 0);
    return out;
}

std::string start_app_message(std::string_view package) {
    std::string out;
    put_u8(out, kStartApp);
    put_u8(out, static_cast<std::uint8_t>(package.size()));
    out.append(package);
    return out;
}

std::string reset_video_message() {
    std::string out;
    put_u8(out, kResetVideo);
    return out;
}

std::string resize_display_message(int width, int height) {
    std::string out;
    put_u8(out, kResizeDisplay);
    put_u16(out, static_cast<std::uint16_t>(width));
    put_u16(out, static_cast<std::uint16_t>(height));
    return out;
}

}  // namespace calvorinth::bridge
