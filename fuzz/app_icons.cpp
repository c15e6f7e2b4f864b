// What the phone icon program and `pm path` print, through the bridge's icon readers. The first
// byte picks the reader (lowest bit); the other bytes are the output, decoded the way the ADB
// runner decodes it.

#include "app_icons.hpp"
#include "common/base64.hpp"
#include "common/text.hpp"
#include "expect.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace calvorinth::bridge;

std::size_t code_points(std::string_view text) {
    return std::size_t(std::count_if(text.begin(), text.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

void icon_lines(const std::string& output) {
    const std::vector<std::string> wanted = {"org.example.a", "org.example.b"};
    IconCache cache;
    calvorinth::json::object errors;
    accept_icons(output, wanted, "192.168.1.65:45173", cache, errors);
    FUZZ_EXPECT(cache.size() <= wanted.size());
    for (const auto& [key, url] : cache) {
        FUZZ_EXPECT(key.first == "192.168.1.65:45173");
        FUZZ_EXPECT(std::find(wanted.begin(), wanted.end(), key.second) != wanted.end());
        FUZZ_EXPECT(url.starts_with("data:image/png;base64,"));
        const auto png = calvorinth::base64_decode(std::string_view(url).substr(22));
        FUZZ_EXPECT(png && png->starts_with(std::string_view("\x89PNG\r\n\x1a\n", 8)));
        FUZZ_EXPECT(url.size() - 22 <= 100'000);
    }
    for (const auto& [key, text] : errors) {
        FUZZ_EXPECT(key == "context" || std::find(wanted.begin(), wanted.end(), key) != wanted.end());
        FUZZ_EXPECT(code_points(text.as_string()) <= 100);
    }
}

void apk_paths(const std::string& output) {
    const auto paths = installed_apk_paths(output);
    FUZZ_EXPECT(paths.size() <= 8);
    std::set<std::string> seen;
    bool past_base = false;
    for (const auto& path : paths) {
        FUZZ_EXPECT(seen.insert(path).second);
        FUZZ_EXPECT(path.size() <= 600 && path.starts_with('/') && path.ends_with(".apk"));
        FUZZ_EXPECT(path.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_./~+=@-") ==
                    std::string::npos);
        FUZZ_EXPECT(path.find("/../") == std::string::npos && !path.ends_with("/.."));
        FUZZ_EXPECT(output.find("package:") != std::string::npos);
        // The base APK first.
        const bool base = path.ends_with("/base.apk");
        FUZZ_EXPECT(!(base && past_base));
        if (!base) past_base = true;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string output = calvorinth::utf8_with_replacement(
        std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
    if (data[0] & 1)
        apk_paths(output);
    else
        icon_lines(output);
    return 0;
}
