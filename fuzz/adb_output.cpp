// What adb, the phone's shell tools and the scrcpy server print, through the bridge's parsers.
// The first byte picks the parser (low three bits) and a display id (the rest); the other
// bytes are the tool's output, decoded the way the ADB runner decodes it.

#include "common/text.hpp"
#include "device_parsers.hpp"
#include "display_parsers.hpp"
#include "expect.hpp"
#include "input_checks.hpp"
#include "unicode_text.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <utility>

namespace {

using namespace calvorinth::bridge;
using calvorinth::utf8_with_replacement;

constexpr std::string_view kPairingService = "_adb-tls-pairing._tcp";

void devices(std::string_view output) {
    // `adb devices -l` and `adb mdns services`, separated by the first NUL byte.
    const std::size_t cut = output.find('\0');
    const std::string listed = utf8_with_replacement(output.substr(0, cut));
    const std::string advertised =
        utf8_with_replacement(cut == std::string_view::npos ? std::string_view() : output.substr(cut + 1));

    const auto phones = connected_wifi_devices(listed, advertised);
    for (std::size_t i = 0; i < phones.size(); ++i) {
        FUZZ_EXPECT(is_endpoint(phones[i].endpoint));
        // The model with spaces for underscores, cut to 80 code points.
        const std::string& label = phones[i].label;
        FUZZ_EXPECT(label.find('_') == std::string::npos);
        FUZZ_EXPECT(label.find_first_not_of(' ') != std::string::npos);
        FUZZ_EXPECT(std::count_if(label.begin(), label.end(), [](char c) { return (c & 0xC0) != 0x80; }) <= 80);
        if (i > 0) FUZZ_EXPECT(phones[i - 1].endpoint < phones[i].endpoint);
    }
    const auto services = advertised_services(advertised, kAdbConnectService);
    const auto reply = devices_reply(phones, services);
    std::set<std::string_view> shown;
    for (const auto& phone : reply.at("devices").as_array()) shown.insert(phone.at("endpoint").as_string());
    for (const auto& nearby : reply.at("nearby").as_array()) {
        // A phone is listed once: either connected or nearby.
        FUZZ_EXPECT(shown.insert(nearby.at("endpoint").as_string()).second);
    }
}

void services(std::string_view output, std::string_view type) {
    const std::string text = utf8_with_replacement(output);
    const auto found = advertised_services(text, type);
    FUZZ_EXPECT(found.size() <= 64);
    std::set<std::pair<std::string, std::string>> seen;
    for (const Service& service : found) {
        FUZZ_EXPECT(is_endpoint(service.endpoint));
        FUZZ_EXPECT(!service.name.empty() && service.name.size() <= 128);
        FUZZ_EXPECT(seen.emplace(service.name, service.endpoint).second);
    }
}

void battery(std::string_view output) {
    const Battery reading = parse_battery(utf8_with_replacement(output));
    if (reading.level) FUZZ_EXPECT(*reading.level >= 0 && *reading.level <= 100);
}

void apps(std::string_view output) {
    const auto listed = parse_apps(utf8_with_replacement(output));
    std::set<std::string_view> packages;
    for (std::size_t i = 0; i < listed.size(); ++i) {
        FUZZ_EXPECT(has_package_shape(listed[i].package));
        FUZZ_EXPECT(packages.insert(listed[i].package).second);
        if (i > 0) FUZZ_EXPECT(!(case_fold(listed[i].label) < case_fold(listed[i - 1].label)));
    }
}

void session_log(std::string_view bytes) {
    const auto id = log_display_id(bytes);
    if (!id) return;
    FUZZ_EXPECT(*id >= 1 && *id <= 65535);
    // The log names that id, leading zeros allowed.
    const std::string text = utf8_with_replacement(bytes);
    bool named = false;
    for (auto at = text.find("(id="); at != std::string::npos && !named; at = text.find("(id=", at + 1)) {
        std::size_t end = at + 4;
        long long value = 0;
        while (end < text.size() && text[end] >= '0' && text[end] <= '9' && value <= 1'000'000)
            value = value * 10 + (text[end++] - '0');
        named = end > at + 4 && end < text.size() && text[end] == ')' && value == *id;
    }
    FUZZ_EXPECT(named);
}

// The window manager's answers reach the parsers decoded and trimmed.
std::string wm_answer(std::string_view output) {
    return std::string(calvorinth::trim(utf8_with_replacement(output)));
}

void ignore_orientation(std::string_view output, int display_id) {
    const std::string answer = wm_answer(output);
    const auto value = parse_ignore_orientation(answer, display_id);
    if (!value) return;
    FUZZ_EXPECT(answer == std::string("ignoreOrientationRequest ") + (*value ? "true" : "false") +
                              " for displayId=" + std::to_string(display_id));
}

void user_rotation(std::string_view output) {
    const std::string answer = wm_answer(output);
    const auto mode = parse_user_rotation(answer);
    if (!mode) return;
    FUZZ_EXPECT(*mode == answer);
    FUZZ_EXPECT(*mode == "free" || *mode == "lock 0" || *mode == "lock 1" || *mode == "lock 2" || *mode == "lock 3");
}

void activity(std::string_view output, int display_id) {
    const std::string dump = utf8_with_replacement(output);
    const std::string state = virtual_activity_state(dump, display_id);
    FUZZ_EXPECT(state == "app" || state == "home" || state == "empty" || state == "unknown");
    // Without a display heading nothing is known about the display.
    if (display_id < 1 || dump.find("Display #") == std::string::npos) FUZZ_EXPECT(state == "unknown");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const int parser = data[0] & 7;
    const int display_id = data[0] >> 3;  // 0 to 31: the physical display 0 included
    const std::string_view output(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (parser) {
        case 0: devices(output); break;
        case 1: services(output, kAdbConnectService); break;
        case 2: services(output, kPairingService); break;
        case 3: battery(output); break;
        case 4: apps(output); break;
        case 5: session_log(output); break;
        case 6:
            ignore_orientation(output, display_id);
            user_rotation(output);
            break;
        case 7: activity(output, display_id); break;
    }
    return 0;
}
