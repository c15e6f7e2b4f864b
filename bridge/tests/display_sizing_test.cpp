#include "display_sizing.hpp"

#include "failure.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

namespace calvorinth::bridge {
namespace {

namespace json = boost::json;

const std::string kShapeText(kSizeTextRefused);
const std::string kLimitsText(kSizeLimitsRefused);

template <typename Check>
std::optional<std::string> refusal(Check&& check) {
    try {
        check();
    } catch (const UserFailure& failure) {
        return std::string(failure.what());
    }
    return std::nullopt;
}

json::object object_of(const char* text) { return json::parse(text).as_object(); }

// What validate_preferences gives for a body holding only fps 30.
json::object default_preferences() { return validate_preferences(object_of(R"({"fps": 30})")); }

json::object preferences_with(const char* extra) {
    json::object body = object_of(extra);
    body["fps"] = 30;
    return validate_preferences(body);
}

// ---- virtual_size ----

struct SizeCase {
    const char* text;
    std::optional<DisplaySize> size;
    std::optional<std::string> refused;
};

void PrintTo(const SizeCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class VirtualSizeTest : public testing::TestWithParam<SizeCase> {};

TEST_P(VirtualSizeTest, ParsesAndValidates) {
    const SizeCase& c = GetParam();
    if (c.size) {
        EXPECT_EQ(virtual_size(c.text), *c.size);
    } else {
        EXPECT_EQ(refusal([&] { virtual_size(c.text); }), c.refused);
    }
}

INSTANTIATE_TEST_SUITE_P(Texts, VirtualSizeTest, testing::Values(
    SizeCase{"1600x900", DisplaySize{1600, 900}, {}},
    SizeCase{"3840x2160", DisplaySize{3840, 2160}, {}},
    SizeCase{"2160x3840", DisplaySize{2160, 3840}, {}},
    SizeCase{"320x320", DisplaySize{320, 320}, {}},
    SizeCase{"320x3840", DisplaySize{320, 3840}, {}},
    SizeCase{"0640x0480", DisplaySize{640, 480}, {}},
    SizeCase{"1601x900", {}, kLimitsText},
    SizeCase{"1600x901", {}, kLimitsText},
    SizeCase{"300x900", {}, kLimitsText},
    SizeCase{"318x900", {}, kLimitsText},
    SizeCase{"3841x900", {}, kLimitsText},
    SizeCase{"3842x900", {}, kLimitsText},
    SizeCase{"3840x2162", {}, kLimitsText},
    SizeCase{"2880x2880", DisplaySize{2880, 2880}, {}},
    SizeCase{"2882x2880", {}, kLimitsText},
    SizeCase{"9999x9999", {}, kLimitsText},
    SizeCase{"99x100", {}, kShapeText},
    SizeCase{"1600900", {}, kShapeText},
    SizeCase{"1600X900", {}, kShapeText},
    SizeCase{"1600*900", {}, kShapeText},
    SizeCase{"16000x900", {}, kShapeText},
    SizeCase{"1600x900 ", {}, kShapeText},
    SizeCase{" 1600x900", {}, kShapeText},
    SizeCase{"1600x900\n", {}, kShapeText},
    SizeCase{"1600x900x2", {}, kShapeText},
    SizeCase{"+600x900", {}, kShapeText},
    SizeCase{"x", {}, kShapeText},
    SizeCase{"", {}, kShapeText}));

TEST(SizeText, WidthXHeight) { EXPECT_EQ(size_text({1280, 720}), "1280x720"); }

// ---- oriented_size ----

struct OrientCase {
    const char* text;
    const char* orientation;
    const char* expected;
};

void PrintTo(const OrientCase& c, std::ostream* os) { *os << c.text << " " << c.orientation; }

class OrientedSizeTest : public testing::TestWithParam<OrientCase> {};

TEST_P(OrientedSizeTest, SwapsOnlyWhenAsked) {
    const OrientCase& c = GetParam();
    EXPECT_EQ(oriented_size(c.text, c.orientation), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Sizes, OrientedSizeTest, testing::Values(
    OrientCase{"1600x900", "portrait", "900x1600"},
    OrientCase{"900x1600", "portrait", "900x1600"},
    OrientCase{"900x1600", "landscape", "1600x900"},
    OrientCase{"1600x900", "landscape", "1600x900"},
    OrientCase{"1600x900", "window", "1600x900"},
    OrientCase{"900x1600", "window", "900x1600"},
    OrientCase{"1080x1080", "portrait", "1080x1080"},
    OrientCase{"1080x1080", "landscape", "1080x1080"}));

TEST(OrientedSize, ValidatesFirst) {
    EXPECT_EQ(refusal([] { oriented_size("1601x900", "window"); }), kLimitsText);
    EXPECT_EQ(refusal([] { oriented_size("big", "portrait"); }), kShapeText);
}

// ---- adaptive_size ----

struct AdaptiveCase {
    const char* text;
    const char* orientation;
    int density;
    const char* expected;
};

void PrintTo(const AdaptiveCase& c, std::ostream* os) {
    *os << c.text << " " << c.orientation << " " << c.density;
}

class AdaptiveSizeTest : public testing::TestWithParam<AdaptiveCase> {};

TEST_P(AdaptiveSizeTest, Reshapes) {
    const AdaptiveCase& c = GetParam();
    EXPECT_EQ(adaptive_size(c.text, c.orientation, c.density), c.expected);
}

INSTANTIATE_TEST_SUITE_P(WorkedExamples, AdaptiveSizeTest, testing::Values(
    AdaptiveCase{"1600x900", "landscape", 160, "1608x904"},
    AdaptiveCase{"1600x900", "window", 240, "1608x904"},
    AdaptiveCase{"720x1280", "portrait", 160, "672x1200"},
    AdaptiveCase{"800x600", "window", 160, "904x600"}));

// Sizes where the 1e-9 nudge before ceil (wide) or floor (tall) decides the width: without
// it the product h * r / 8 lands a hair past a whole number.
INSTANTIATE_TEST_SUITE_P(RoundingNudge, AdaptiveSizeTest, testing::Values(
    AdaptiveCase{"506x330", "window", 160, "920x600"},
    AdaptiveCase{"506x330", "landscape", 320, "1840x1200"},
    AdaptiveCase{"648x1176", "portrait", 160, "648x1176"},
    AdaptiveCase{"704x1104", "portrait", 160, "704x1104"}));

// Tall sizes asked as landscape, and the other way round, follow the orientation.
INSTANTIATE_TEST_SUITE_P(Orientation, AdaptiveSizeTest, testing::Values(
    AdaptiveCase{"720x1280", "landscape", 160, "1800x1200"},
    AdaptiveCase{"1280x720", "portrait", 160, "640x856"},
    AdaptiveCase{"720x1280", "window", 160, "672x1200"}));

TEST(AdaptiveSize, AlwaysWithinLimits) {
    for (int width = 320; width <= 3840; width += 158) {
        for (int height = 320; height <= 3840; height += 146) {
            if (static_cast<std::int64_t>(width) * height > kMaxDisplayPixels) continue;
            const std::string text = size_text({width, height});
            for (const char* orientation : {"window", "portrait", "landscape"}) {
                for (int density = 120; density <= 640; density += 40) {
                    const std::string result = adaptive_size(text, orientation, density);
                    const DisplaySize size = virtual_size(result);
                    EXPECT_LE(size.height, 1200) << text << " " << orientation << " " << density;
                    EXPECT_GE(size.width, 640) << text << " " << orientation << " " << density;
                    EXPECT_LE(size.width, 1920) << text << " " << orientation << " " << density;
                    EXPECT_EQ(size.width % 8, 0) << result;
                    EXPECT_EQ(size.height % 8, 0) << result;
                }
            }
        }
    }
}

TEST(AdaptiveSize, ValidatesFirst) {
    EXPECT_EQ(refusal([] { adaptive_size("1601x900", "window", 160); }), kLimitsText);
}

// ---- expanded_layout ----

TEST(ExpandedLayout, WorkedExamples) {
    const json::object defaults = default_preferences();
    EXPECT_EQ(expanded_layout("1600x900", "landscape", "adaptive", 240, defaults), "1706x960");
    EXPECT_EQ(expanded_layout("1280x720", "landscape", "adaptive", 240, defaults), "1706x960");
    EXPECT_EQ(expanded_layout("1280x720", "window", "desktop", 160, defaults), "1280x720");
    EXPECT_EQ(expanded_layout("1600x900", "portrait", "phone", 240, defaults), "900x1600");
    EXPECT_EQ(expanded_layout("1000x900", "window", "adaptive", 160, defaults), "1160x774");
    const json::object capped =
        preferences_with(R"({"sizePolicy": "capped", "sourceSize": "1280x720"})");
    EXPECT_EQ(expanded_layout("1600x900", "landscape", "adaptive", 240, capped), "1280x720");
}

TEST(ExpandedLayout, DensityDefaultsTo240) {
    const json::object defaults = default_preferences();
    EXPECT_EQ(expanded_layout("1600x900", "landscape", "adaptive", defaults), "1706x960");
    EXPECT_EQ(expanded_layout("1000x900", "window", "adaptive", defaults),
              expanded_layout("1000x900", "window", "adaptive", 240, defaults));
}

struct ExpandedCase {
    const char* name;
    const char* text;
    const char* orientation;
    const char* policy;
    int density;
    const char* preferences;  // merged over {"fps": 30}
    const char* expected;
};

void PrintTo(const ExpandedCase& c, std::ostream* os) { *os << c.name; }

class ExpandedLayoutTest : public testing::TestWithParam<ExpandedCase> {};

TEST_P(ExpandedLayoutTest, Reshapes) {
    const ExpandedCase& c = GetParam();
    EXPECT_EQ(expanded_layout(c.text, c.orientation, c.policy, c.density,
                              preferences_with(c.preferences)),
              c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ExpandedLayoutTest,
    testing::Values(
        // Scaled down to the 3840-pixel side and the pixel budget.
        ExpandedCase{"LargestAtHighDensity", "3840x2160", "window", "adaptive", 640, "{}", "3840x2160"},
        ExpandedCase{"WideRatioScaledToMaxSide", "3840x2160", "window", "adaptive", 160,
                     R"({"landscapeRatio": 2.5})", "3840x1536"},
        // Least desktop size at density 480, height truncated (2024, not 2026).
        ExpandedCase{"DesktopMinimumTruncated", "2560x1600", "landscape", "adaptive", 480, "{}", "3240x2024"},
        ExpandedCase{"SquareWindowBecomesLandscape", "1200x1200", "window", "adaptive", 240, "{}", "1620x1080"},
        ExpandedCase{"TallWindowStaysPortrait", "900x1600", "window", "adaptive", 240, "{}", "900x1600"},
        ExpandedCase{"CappedBySourceSize", "800x600", "window", "desktop", 320,
                     R"({"sizePolicy": "capped", "sourceSize": "1024x768"})", "1086x724"},
        ExpandedCase{"CappedWithoutSourceUsesRequest", "1920x1080", "landscape", "adaptive", 240,
                     R"({"sizePolicy": "capped"})", "1920x1080"},
        ExpandedCase{"CustomDesktopMinimum", "1000x900", "window", "adaptive", 160,
                     R"({"landscapeRatio": 2.5, "desktopMinWidth": 1600, "desktopMinHeight": 320})",
                     "1600x640"},
        ExpandedCase{"PhoneWithNarrowRatio", "720x1280", "window", "phone", 160,
                     R"({"portraitRatio": 0.5})", "678x1356"},
        ExpandedCase{"PortraitFromLandscapeSize", "1280x720", "portrait", "adaptive", 160,
                     R"({"portraitRatio": 0.9})", "720x1280"},
        ExpandedCase{"ExtremeTall", "640x3840", "window", "adaptive", 160, "{}", "640x3840"},
        ExpandedCase{"ExtremeWide", "3840x640", "window", "adaptive", 160, "{}", "3840x640"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ExpandedLayout, FixedKeepsTheTextUnchanged) {
    const json::object fixed = preferences_with(R"({"sizePolicy": "fixed"})");
    for (const char* text : {"1600x900", "320x320", "3840x2160", "720x1280", "1000x900"}) {
        for (const char* policy : {"adaptive", "phone", "desktop"}) {
            EXPECT_EQ(expanded_layout(text, "landscape", policy, 240, fixed), text);
        }
    }
    EXPECT_EQ(refusal([&] { expanded_layout("1601x900", "window", "adaptive", 240, fixed); }),
              kLimitsText);
}

TEST(ExpandedLayout, ResultsAreValidSizes) {
    const json::object defaults = default_preferences();
    const json::object capped = preferences_with(R"({"sizePolicy": "capped", "sourceSize": "640x360"})");
    for (int width = 320; width <= 3840; width += 254) {
        for (int height = 320; height <= 3840; height += 226) {
            if (static_cast<std::int64_t>(width) * height > kMaxDisplayPixels) continue;
            const std::string text = size_text({width, height});
            for (const char* policy : {"adaptive", "phone", "desktop"}) {
                for (int density : {120, 240, 640}) {
                    for (const json::object* preferences : {&defaults, &capped}) {
                        EXPECT_NO_THROW(virtual_size(
                            expanded_layout(text, "window", policy, density, *preferences)))
                            << text << " " << policy << " " << density;
                    }
                }
            }
        }
    }
}

// ---- validate_preferences ----

TEST(ValidatePreferences, NoMainKeyMeansNoPreferences) {
    EXPECT_TRUE(validate_preferences(object_of("{}")).empty());
    EXPECT_TRUE(validate_preferences(object_of(R"({"density": 240})")).empty());
    EXPECT_TRUE(validate_preferences(object_of(R"({"sourceSize": "1280x720"})")).empty());
    // The other keys are not examined then.
    EXPECT_TRUE(validate_preferences(object_of(R"({"desktopMinWidth": "x", "sourceSize": 5})")).empty());
}

TEST(ValidatePreferences, DefaultsInTableOrder) {
    const json::object preferences = default_preferences();
    EXPECT_EQ(preferences, object_of(R"({"fps": 30, "videoBitrate": 4, "audioBitrate": 128,
        "sizePolicy": "window", "saving": "balanced", "desktopMinWidth": 1080,
        "desktopMinHeight": 640, "landscapeRatio": 1.5, "portraitRatio": 0.75})"));
    std::vector<std::string> keys;
    for (const auto& entry : preferences) keys.emplace_back(entry.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"fps", "videoBitrate", "audioBitrate", "sizePolicy",
                                              "saving", "desktopMinWidth", "desktopMinHeight",
                                              "landscapeRatio", "portraitRatio"}));
}

TEST(ValidatePreferences, GivenValuesKeptSourceSizeLast) {
    const json::object preferences = validate_preferences(object_of(R"({
        "sourceSize": "1280x720", "portraitRatio": 0.6, "landscapeRatio": 2,
        "desktopMinHeight": 320, "desktopMinWidth": 1600, "saving": "max", "sizePolicy": "capped",
        "audioBitrate": 256, "videoBitrate": 2.5, "fps": 60, "density": 320})"));
    EXPECT_EQ(json::serialize(preferences),
              json::serialize(object_of(R"({"fps": 60, "videoBitrate": 2.5, "audioBitrate": 256,
        "sizePolicy": "capped", "saving": "max", "desktopMinWidth": 1600, "desktopMinHeight": 320,
        "landscapeRatio": 2, "portraitRatio": 0.6, "sourceSize": "1280x720"})")));
}

struct PreferenceCase {
    const char* body;
    std::optional<std::string> refused;  // nothing = accepted
};

void PrintTo(const PreferenceCase& c, std::ostream* os) { *os << c.body; }

class ValidatePreferencesTest : public testing::TestWithParam<PreferenceCase> {};

TEST_P(ValidatePreferencesTest, ChecksEachKey) {
    const PreferenceCase& c = GetParam();
    const json::object body = object_of(c.body);
    EXPECT_EQ(refusal([&] { validate_preferences(body); }), c.refused) << c.body;
}

INSTANTIATE_TEST_SUITE_P(Stream, ValidatePreferencesTest, testing::Values(
    PreferenceCase{R"({"fps": 10})", std::nullopt},
    PreferenceCase{R"({"fps": 120})", std::nullopt},
    PreferenceCase{R"({"fps": 5})", "fps harus 10–120."},
    PreferenceCase{R"({"fps": 121})", "fps harus 10–120."},
    PreferenceCase{R"({"fps": 30.0})", "fps harus bilangan bulat."},
    PreferenceCase{R"({"fps": 30.5})", "fps harus bilangan bulat."},
    PreferenceCase{R"({"fps": 5.5})", "fps harus 10–120."},
    PreferenceCase{R"({"fps": true})", "fps harus 10–120."},
    PreferenceCase{R"({"fps": "30"})", "fps harus 10–120."},
    PreferenceCase{R"({"fps": null})", "fps harus 10–120."},
    PreferenceCase{R"({"fps": 1e400})", "fps harus 10–120."},
    PreferenceCase{R"({"videoBitrate": 2.5})", std::nullopt},
    PreferenceCase{R"({"videoBitrate": 1})", std::nullopt},
    PreferenceCase{R"({"videoBitrate": 40.0})", std::nullopt},
    PreferenceCase{R"({"videoBitrate": 0.5})", "videoBitrate harus 1–40."},
    PreferenceCase{R"({"videoBitrate": 40.5})", "videoBitrate harus 1–40."},
    PreferenceCase{R"({"videoBitrate": false})", "videoBitrate harus 1–40."},
    PreferenceCase{R"({"audioBitrate": 64})", std::nullopt},
    PreferenceCase{R"({"audioBitrate": 96})", std::nullopt},
    PreferenceCase{R"({"audioBitrate": 192})", std::nullopt},
    PreferenceCase{R"({"audioBitrate": 100})", "Bitrate Opus tidak valid."},
    PreferenceCase{R"({"audioBitrate": 96.0})", "audioBitrate harus bilangan bulat."},
    PreferenceCase{R"({"audioBitrate": 32})", "audioBitrate harus 64–256."},
    PreferenceCase{R"({"audioBitrate": 320})", "audioBitrate harus 64–256."},
    PreferenceCase{R"({"audioBitrate": [128]})", "audioBitrate harus 64–256."}));

INSTANTIATE_TEST_SUITE_P(Choices, ValidatePreferencesTest, testing::Values(
    PreferenceCase{R"({"sizePolicy": "fixed"})", std::nullopt},
    PreferenceCase{R"({"sizePolicy": "auto"})", "sizePolicy tidak valid."},
    PreferenceCase{R"({"sizePolicy": "Window"})", "sizePolicy tidak valid."},
    PreferenceCase{R"({"sizePolicy": 1})", "sizePolicy tidak valid."},
    PreferenceCase{R"({"sizePolicy": ""})", "sizePolicy tidak valid."},
    PreferenceCase{R"({"saving": "off"})", std::nullopt},
    PreferenceCase{R"({"saving": "light"})", std::nullopt},
    PreferenceCase{R"({"saving": "MAX"})", "saving tidak valid."},
    PreferenceCase{R"({"saving": null})", "saving tidak valid."}));

INSTANTIATE_TEST_SUITE_P(Layout, ValidatePreferencesTest, testing::Values(
    PreferenceCase{R"({"fps": 30, "desktopMinWidth": 600})", std::nullopt},
    PreferenceCase{R"({"fps": 30, "desktopMinWidth": 1080.0})", "desktopMinWidth harus 600–1600."},
    PreferenceCase{R"({"fps": 30, "desktopMinWidth": 599})", "desktopMinWidth harus 600–1600."},
    PreferenceCase{R"({"fps": 30, "desktopMinWidth": true})", "desktopMinWidth harus 600–1600."},
    PreferenceCase{R"({"fps": 30, "desktopMinHeight": 1200})", std::nullopt},
    PreferenceCase{R"({"fps": 30, "desktopMinHeight": 1201})", "desktopMinHeight harus 320–1200."},
    PreferenceCase{R"({"fps": 30, "desktopMinHeight": 640.5})", "desktopMinHeight harus 320–1200."},
    PreferenceCase{R"({"fps": 30, "landscapeRatio": 1.1})", std::nullopt},
    PreferenceCase{R"({"fps": 30, "landscapeRatio": 2.5})", std::nullopt},
    PreferenceCase{R"({"fps": 30, "landscapeRatio": 1.09})", "landscapeRatio harus 1.1–2.5."},
    PreferenceCase{R"({"fps": 30, "landscapeRatio": 3})", "landscapeRatio harus 1.1–2.5."},
    PreferenceCase{R"({"fps": 30, "landscapeRatio": "1.5"})", "landscapeRatio harus 1.1–2.5."},
    PreferenceCase{R"({"fps": 30, "portraitRatio": 0.5})", std::nullopt},
    PreferenceCase{R"({"fps": 30, "portraitRatio": 0.95})", "portraitRatio harus 0.5–0.9."},
    PreferenceCase{R"({"fps": 30, "portraitRatio": 1})", "portraitRatio harus 0.5–0.9."},
    PreferenceCase{R"({"fps": 30, "sourceSize": "1280x720"})", std::nullopt},
    PreferenceCase{R"({"fps": 30, "sourceSize": "1281x720"})", kLimitsText},
    PreferenceCase{R"({"fps": 30, "sourceSize": "big"})", kShapeText},
    PreferenceCase{R"({"fps": 30, "sourceSize": 1280})", kShapeText}));

// The first failing key in the order fps, videoBitrate, audioBitrate (range and integer),
// the Opus rates, sizePolicy, saving, then the layout keys.
INSTANTIATE_TEST_SUITE_P(Order, ValidatePreferencesTest, testing::Values(
    PreferenceCase{R"({"audioBitrate": 100, "fps": 5})", "fps harus 10–120."},
    PreferenceCase{R"({"audioBitrate": 100, "videoBitrate": 50})", "videoBitrate harus 1–40."},
    PreferenceCase{R"({"saving": "x", "audioBitrate": 100})", "Bitrate Opus tidak valid."},
    PreferenceCase{R"({"saving": "x", "sizePolicy": "y"})", "sizePolicy tidak valid."},
    PreferenceCase{R"({"desktopMinWidth": 1, "saving": "x"})", "saving tidak valid."},
    PreferenceCase{R"({"fps": 30, "portraitRatio": 2, "desktopMinHeight": 1})", "desktopMinHeight harus 320–1200."},
    PreferenceCase{R"({"fps": 30, "sourceSize": "big", "portraitRatio": 2})", "portraitRatio harus 0.5–0.9."}));

TEST(ValidatePreferences, NonFiniteNumbersGetTheRangeText) {
    for (double odd : {std::numeric_limits<double>::quiet_NaN(),
                       std::numeric_limits<double>::infinity(),
                       -std::numeric_limits<double>::infinity()}) {
        json::object body;
        body["fps"] = odd;
        EXPECT_EQ(refusal([&] { validate_preferences(body); }), "fps harus 10–120.");
        body["fps"] = 30;
        body["videoBitrate"] = odd;
        EXPECT_EQ(refusal([&] { validate_preferences(body); }), "videoBitrate harus 1–40.");
        body.erase("videoBitrate");
        body["landscapeRatio"] = odd;
        EXPECT_EQ(refusal([&] { validate_preferences(body); }), "landscapeRatio harus 1.1–2.5.");
    }
}

}  // namespace
}  // namespace calvorinth::bridge
