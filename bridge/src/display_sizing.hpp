#pragma once
// Sizes of the phone's virtual displays: validation of "WxH" texts, orientation, the
// reshaping that gives apps a phone or desktop layout, and the user's stream and layout
// preferences. Pure functions; refusals throw UserFailure with the text the page shows.

#include <boost/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>

namespace calvorinth::bridge {

inline constexpr std::string_view kSizeTextRefused = "Ukuran layar virtual tidak valid.";
inline constexpr std::string_view kSizeLimitsRefused =
    "Ukuran harus genap, setiap sisi 320–3840 piksel dan total maksimal 8.294.400 piksel.";

// Largest virtual display: the pixel count of 3840 by 2160.
inline constexpr std::int64_t kMaxDisplayPixels = 8'294'400;
inline constexpr int kDefaultDensity = 240;

struct DisplaySize {
    int width;
    int height;
    bool operator==(const DisplaySize&) const = default;
};

// "1600x900" from 1600 by 900.
std::string size_text(DisplaySize size);

// Parses and validates a size text: each side 320 to 3840 and even, at most
// kMaxDisplayPixels pixels.
DisplaySize virtual_size(std::string_view text);

// The size turned to "portrait" or "landscape"; "window" keeps it as it is.
std::string oriented_size(std::string_view text, std::string_view orientation);

// The size reshaped for the layout policies "adaptive", "phone" and "desktop" when the
// session has no preferences.
std::string adaptive_size(std::string_view text, std::string_view orientation, int density);

// The same for a session with preferences (the map from validate_preferences).
std::string expanded_layout(std::string_view text, std::string_view orientation,
                            std::string_view policy, int density,
                            const boost::json::object& preferences);
// The same at the default density of kDefaultDensity.
std::string expanded_layout(std::string_view text, std::string_view orientation,
                            std::string_view policy, const boost::json::object& preferences);

// The user's stream and layout preferences from a request body, with defaults filled in,
// keys in a fixed order; empty when the body names none of fps, videoBitrate,
// audioBitrate, sizePolicy and saving.
boost::json::object validate_preferences(const boost::json::object& body);

}  // namespace calvorinth::bridge
