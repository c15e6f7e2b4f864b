// The page's WebSocket text messages: JSON as the session socket parses it, then the control
// encoder and the value checks. A refusal is a UserFailure; any other exception escaping is a
// finding (libFuzzer reports it as an uncaught exception).

#include "common/json.hpp"
#include "expect.hpp"
#include "failure.hpp"
#include "input_checks.hpp"
#include "input_encoder.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace {

namespace json = boost::json;
using namespace calvorinth::bridge;

struct VideoSize {
    int width;
    int height;
};
// A phone in portrait, the smallest picture, and the largest the stream accepts.
constexpr std::array<VideoSize, 3> kSizes = {{{1080, 2400}, {1, 1}, {8192, 8192}}};

std::uint32_t u32_at(std::string_view bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) value = (value << 8) | static_cast<std::uint8_t>(bytes[at + i]);
    return value;
}

std::uint16_t u16_at(std::string_view bytes, std::size_t at) {
    return static_cast<std::uint16_t>((static_cast<std::uint8_t>(bytes[at]) << 8) |
                                      static_cast<std::uint8_t>(bytes[at + 1]));
}

// The encoded message has the layout of its type, and coordinates lie inside the picture.
void check_encoded(const std::string& bytes, VideoSize size) {
    FUZZ_EXPECT(!bytes.empty());
    switch (static_cast<std::uint8_t>(bytes[0])) {
        case 0:  // INJECT_KEYCODE, press then release
            FUZZ_EXPECT(bytes.size() == 28 && bytes[14] == 0 && bytes[1] == 0 && bytes[15] == 1);
            FUZZ_EXPECT(u32_at(bytes, 2) == u32_at(bytes, 16) && u32_at(bytes, 2) != kKeyPower);
            break;
        case 1:  // INJECT_TEXT
            FUZZ_EXPECT(bytes.size() >= 6 && bytes.size() <= 5 + 300 && u32_at(bytes, 1) == bytes.size() - 5);
            break;
        case 2:  // INJECT_TOUCH_EVENT
            FUZZ_EXPECT(bytes.size() == 32 && static_cast<std::uint8_t>(bytes[1]) <= 2);
            FUZZ_EXPECT(u32_at(bytes, 10) < static_cast<std::uint32_t>(size.width));
            FUZZ_EXPECT(u32_at(bytes, 14) < static_cast<std::uint32_t>(size.height));
            FUZZ_EXPECT(u16_at(bytes, 18) == size.width && u16_at(bytes, 20) == size.height);
            break;
        case 3:  // INJECT_SCROLL_EVENT
            FUZZ_EXPECT(bytes.size() == 21);
            FUZZ_EXPECT(u32_at(bytes, 1) < static_cast<std::uint32_t>(size.width));
            FUZZ_EXPECT(u32_at(bytes, 5) < static_cast<std::uint32_t>(size.height));
            FUZZ_EXPECT(u16_at(bytes, 9) == size.width && u16_at(bytes, 11) == size.height);
            break;
        case 10:  // SET_DISPLAY_POWER
            FUZZ_EXPECT(bytes.size() == 2 && (bytes[1] == 0 || bytes[1] == 1));
            break;
        default:
            FUZZ_EXPECT(!"control() produced an unknown message type");
    }
}

// Each check either returns a value that keeps its promise or refuses with UserFailure.
void check_value(const json::value& value) {
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    const std::array<std::pair<std::int64_t, std::int64_t>, 4> ranges = {{{0, 1079}, {1, 8}, {0, 288}, {kMin, kMax}}};
    for (auto [lo, hi] : ranges) {
        try {
            const std::int64_t n = number(value, lo, hi);
            FUZZ_EXPECT(lo <= n && n <= hi);
            FUZZ_EXPECT(!value.is_bool() && !value.is_double());
        } catch (const UserFailure& refusal) {
            FUZZ_EXPECT(refusal.what() == kNumberRefused);
        }
    }

    try {
        const std::string package = package_name(value);
        FUZZ_EXPECT(value.is_string() && package == value.get_string());
        FUZZ_EXPECT(is_package_name(package) && has_package_shape(package) && package.size() <= 200);
    } catch (const UserFailure& refusal) {
        FUZZ_EXPECT(refusal.what() == kPackageRefused);
        FUZZ_EXPECT(!value.is_string() || !is_package_name(value.get_string()));
    }

    std::optional<std::string_view> refusal_text;
    if (value.is_string()) refusal_text = endpoint_refusal(value.get_string());
    try {
        const std::string address = endpoint(value);
        FUZZ_EXPECT(value.is_string() && address == value.get_string());
        FUZZ_EXPECT(!refusal_text && is_endpoint(address));
        FUZZ_EXPECT(address.find(':') != std::string::npos && address.size() <= 21);
    } catch (const UserFailure& refusal) {
        if (value.is_string()) {
            FUZZ_EXPECT(refusal_text && refusal.what() == *refusal_text);
            FUZZ_EXPECT(!is_endpoint(value.get_string()));
        } else {
            FUZZ_EXPECT(refusal.what() == kEndpointShapeRefused);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    json::value parsed;
    if (calvorinth::parse_json(text, parsed)) return 0;

    check_value(parsed);
    if (!parsed.is_object()) return 0;
    const json::object& message = parsed.get_object();
    for (const auto& member : message) check_value(member.value());

    for (VideoSize video : kSizes) {
        try {
            check_encoded(control(message, video.width, video.height), video);
        } catch (const UserFailure& refusal) {
            FUZZ_EXPECT(std::string_view(refusal.what()).size() > 0);
        }
    }
    return 0;
}
