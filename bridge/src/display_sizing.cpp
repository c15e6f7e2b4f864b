#include "display_sizing.hpp"

#include "failure.hpp"
#include "numbers.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <optional>

// The arithmetic below reproduces a double-precision reference step by step (order of
// operations, ceil/floor/truncation, the 1e-9 nudges): the page and the tests rely on exact
// sizes, so keep expressions as they are.

namespace calvorinth::bridge {

namespace {

constexpr int kMinSide = 320;
constexpr int kMaxSide = 3840;
constexpr double kNeutralDensity = 160.0;

// 3 or 4 decimal digits.
std::optional<int> side(std::string_view digits) {
    if (digits.size() < 3 || digits.size() > 4) return std::nullopt;
    int value = 0;
    for (char c : digits) {
        if (!is_ascii_digit(c)) return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

bool is_valid(DisplaySize size) {
    const auto side_ok = [](int v) { return v >= kMinSide && v <= kMaxSide && v % 2 == 0; };
    return side_ok(size.width) && side_ok(size.height) &&
           static_cast<std::int64_t>(size.width) * size.height <= kMaxDisplayPixels;
}

// ---- preference values ----

std::optional<double> as_number(const boost::json::value& value) {
    if (value.is_int64()) return static_cast<double>(value.get_int64());
    if (value.is_uint64()) return static_cast<double>(value.get_uint64());
    if (value.is_double()) return value.get_double();
    return std::nullopt;  // booleans, strings, null, containers
}

double number_preference(const boost::json::object& preferences, std::string_view key,
                         double fallback) {
    const auto* value = preferences.if_contains(key);
    if (!value) return fallback;
    return as_number(*value).value_or(fallback);
}

std::string_view text_preference(const boost::json::object& preferences, std::string_view key,
                                 std::string_view fallback) {
    const auto* value = preferences.if_contains(key);
    if (!value || !value->is_string()) return fallback;
    return value->get_string();
}

struct NumberRule {
    std::string_view key;
    double lo;
    double hi;
    boost::json::value fallback;
    std::string_view range_text;
    // Text for a fractional value; empty when the key takes fractions, equal to
    // range_text when a fraction gets the range text.
    std::string_view integer_text;
};

struct ChoiceRule {
    std::string_view key;
    std::array<std::string_view, 4> allowed;  // unused entries are empty
    std::string_view fallback;
    std::string_view refused;
};

const NumberRule kStreamRules[] = {
    {"fps", 10, 120, 30, "fps harus 10–120.", "fps harus bilangan bulat."},
    {"videoBitrate", 1, 40, 4, "videoBitrate harus 1–40.", ""},
    {"audioBitrate", 64, 256, 128, "audioBitrate harus 64–256.", "audioBitrate harus bilangan bulat."},
};

const ChoiceRule kChoiceRules[] = {
    {"sizePolicy", {"window", "fixed", "capped"}, "window", "sizePolicy tidak valid."},
    {"saving", {"off", "light", "balanced", "max"}, "balanced", "saving tidak valid."},
};

const NumberRule kLayoutRules[] = {
    {"desktopMinWidth", 600, 1600, 1080, "desktopMinWidth harus 600–1600.", "desktopMinWidth harus 600–1600."},
    {"desktopMinHeight", 320, 1200, 640, "desktopMinHeight harus 320–1200.", "desktopMinHeight harus 320–1200."},
    {"landscapeRatio", 1.1, 2.5, 1.5, "landscapeRatio harus 1.1–2.5.", ""},
    {"portraitRatio", 0.5, 0.9, 0.75, "portraitRatio harus 0.5–0.9.", ""},
};

constexpr std::array<std::string_view, 5> kMainKeys = {"fps", "videoBitrate", "audioBitrate",
                                                       "sizePolicy", "saving"};
constexpr std::array<std::int64_t, 5> kOpusBitrates = {64, 96, 128, 192, 256};

[[noreturn]] void refuse(std::string_view text) { throw UserFailure(std::string(text)); }

boost::json::value checked_number(const boost::json::object& body, const NumberRule& rule) {
    const auto* given = body.if_contains(rule.key);
    const boost::json::value& value = given ? *given : rule.fallback;
    const auto number = as_number(value);
    if (!number || !std::isfinite(*number) || *number < rule.lo || *number > rule.hi) {
        refuse(rule.range_text);
    }
    if (value.is_double()) {
        // JSON keeps 30 and 30.0 apart; only the first is an integer.
        if (!rule.integer_text.empty()) refuse(rule.integer_text);
        return value;
    }
    return static_cast<std::int64_t>(*number);
}

boost::json::value checked_choice(const boost::json::object& body, const ChoiceRule& rule) {
    const auto* given = body.if_contains(rule.key);
    if (!given) return boost::json::string(rule.fallback);
    if (given->is_string()) {
        const std::string_view text = given->get_string();
        for (std::string_view allowed : rule.allowed) {
            if (!allowed.empty() && text == allowed) return *given;
        }
    }
    refuse(rule.refused);
}

}  // namespace

std::string size_text(DisplaySize size) {
    return std::to_string(size.width) + "x" + std::to_string(size.height);
}

DisplaySize virtual_size(std::string_view text) {
    const std::size_t x = text.find('x');
    if (x == std::string_view::npos) refuse(kSizeTextRefused);
    const auto width = side(text.substr(0, x));
    const auto height = side(text.substr(x + 1));
    if (!width || !height) refuse(kSizeTextRefused);
    const DisplaySize size{*width, *height};
    if (!is_valid(size)) refuse(kSizeLimitsRefused);
    return size;
}

std::string oriented_size(std::string_view text, std::string_view orientation) {
    DisplaySize size = virtual_size(text);
    if ((orientation == "portrait" && size.width > size.height) ||
        (orientation == "landscape" && size.height > size.width)) {
        std::swap(size.width, size.height);
    }
    return size_text(size);
}

std::string adaptive_size(std::string_view text, std::string_view orientation, int density) {
    const DisplaySize asked = virtual_size(text);
    double h = asked.height;
    double r = static_cast<double>(asked.width) / static_cast<double>(asked.height);
    const bool wide =
        orientation == "landscape" || (orientation != "portrait" && asked.width >= asked.height);
    if (wide) {
        const double m = static_cast<double>(600 * density) / kNeutralDensity;
        r = std::max(1.5, std::min({2.0, 1920.0 / m, r}));
        h = std::max({h, m, static_cast<double>(840 * density) / kNeutralDensity / r, 640.0 / r});
        h = std::min({h, 1200.0, 1920.0 / r});
    } else {
        r = std::max(640.0 / 1200.0, std::min(0.75, r));
        h = std::min({std::max({h, 640.0 / r, 360.0}), 1200.0, 1920.0 / r});
    }
    const int height = std::min(1200, static_cast<int>(std::ceil(h / 8.0)) * 8);
    const double eighths = static_cast<double>(height) * r / 8.0;
    int width = wide ? static_cast<int>(std::ceil(eighths - 0.000000001)) * 8
                     : static_cast<int>(std::floor(eighths + 0.000000001)) * 8;
    width = std::clamp(width, 640, 1920);
    return size_text({width, height});
}

std::string expanded_layout(std::string_view text, std::string_view orientation,
                            std::string_view policy, int density,
                            const boost::json::object& preferences) {
    const DisplaySize asked = virtual_size(text);
    const std::string_view size_policy = text_preference(preferences, "sizePolicy", "window");
    if (size_policy == "fixed") return std::string(text);

    if (policy == "phone") {
        orientation = "portrait";
    } else if (policy == "desktop") {
        orientation = "landscape";
    } else if (orientation == "window") {
        orientation = asked.width >= asked.height ? "landscape" : "portrait";
    }
    const bool portrait = orientation == "portrait";

    const double landscape_ratio = number_preference(preferences, "landscapeRatio", 1.5);
    const double portrait_ratio = number_preference(preferences, "portraitRatio", 0.75);
    double r = static_cast<double>(asked.width) / static_cast<double>(asked.height);
    if (portrait) {
        r = std::min(portrait_ratio, std::min(r, 1.0 / r));
    } else {
        r = std::max(landscape_ratio, std::max(r, 1.0 / r));
    }

    const double requested = static_cast<double>(static_cast<std::int64_t>(asked.width) * asked.height);
    double budget = requested;
    // Desktop-shaped displays keep a least size in density-independent pixels, within a
    // pixel budget.
    const bool desktop_shape = !portrait && !preferences.empty();
    double min_h = 0;
    double min_w = 0;
    if (desktop_shape) {
        if (size_policy == "capped") {
            const auto* source = preferences.if_contains("sourceSize");
            const DisplaySize reference =
                source && source->is_string() ? virtual_size(source->get_string()) : asked;
            budget = static_cast<double>(static_cast<std::int64_t>(reference.width) * reference.height);
        } else {
            budget = static_cast<double>(kMaxDisplayPixels);
        }
        min_h = number_preference(preferences, "desktopMinHeight", 640) * density / kNeutralDensity;
        min_w = number_preference(preferences, "desktopMinWidth", 1080) * density / kNeutralDensity;
        const double low = std::max({landscape_ratio, min_w * min_w / budget, min_w / 3840.0});
        const double high = std::min(budget / (min_h * min_h), 3840.0 / min_h);
        if (low <= high) r = std::min(std::max(r, low), high);
    }

    double height = std::sqrt(requested / r);
    if (desktop_shape) height = std::max({height, min_h, min_w / r});
    const double width = height * r;
    const double s = std::min({1.0, 3840.0 / width, 3840.0 / height,
                               std::sqrt(budget / (width * height))});
    // Truncation, never rounding up: the result must stay within the budget.
    const int final_width = std::max(kMinSide, 2 * static_cast<int>(width * s / 2.0));
    const int final_height = std::max(kMinSide, 2 * static_cast<int>(height * s / 2.0));
    return size_text(virtual_size(size_text({final_width, final_height})));
}

boost::json::object validate_preferences(const boost::json::object& body) {
    const bool any = std::any_of(kMainKeys.begin(), kMainKeys.end(),
                                 [&](std::string_view key) { return body.contains(key); });
    if (!any) return {};

    boost::json::object preferences;
    for (const NumberRule& rule : kStreamRules) {
        preferences[rule.key] = checked_number(body, rule);
    }
    const std::int64_t audio_bitrate = preferences["audioBitrate"].as_int64();
    if (std::find(kOpusBitrates.begin(), kOpusBitrates.end(), audio_bitrate) ==
        kOpusBitrates.end()) {
        refuse("Bitrate Opus tidak valid.");
    }
    for (const ChoiceRule& rule : kChoiceRules) {
        preferences[rule.key] = checked_choice(body, rule);
    }
    for (const NumberRule& rule : kLayoutRules) {
        preferences[rule.key] = checked_number(body, rule);
    }
    if (const auto* source = body.if_contains("sourceSize")) {
        if (!source->is_string()) refuse(kSizeTextRefused);
        virtual_size(source->get_string());
        preferences["sourceSize"] = *source;
    }
    return preferences;
}

std::string expanded_layout(std::string_view text, std::string_view orientation,
                            std::string_view policy, const boost::json::object& preferences) {
    return expanded_layout(text, orientation, policy, kDefaultDensity, preferences);
}

}  // namespace calvorinth::bridge
