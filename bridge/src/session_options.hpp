#pragma once
// What a mirroring session was asked for: the checks of a creation request, the quality
// profiles, the options object the page sees and the scrcpy server's start options.
// Pure functions; refusals throw UserFailure with the text the page shows.

#include <boost/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace calvorinth::bridge {

inline constexpr std::string_view kMirrorPackage = "__mirror__";
inline constexpr std::string_view kMirrorLabel = "Mirroring HP";
inline constexpr std::string_view kDensityRefused = "DPI harus bilangan bulat 120–640.";
inline constexpr std::string_view kLayoutPolicyRefused = "Optimasi layout tidak valid.";
inline constexpr int kMinDensity = 120;
inline constexpr int kMaxDensity = 640;

struct Profile {
    std::string_view name;
    int fps;
    long bitrate;  // bits per second
};
std::optional<Profile> profile_named(std::string_view name);

bool is_orientation(std::string_view value);     // window, portrait, landscape
bool is_layout_policy(std::string_view value);   // window, adaptive, phone, desktop
bool is_audio_codec(std::string_view value);     // raw, opus
// An integer 120 to 640 (never a boolean or a fractional number).
std::optional<int> density_value(const boost::json::value& value);
// Python's truth value of a JSON value: false, null, 0 and empty texts and containers are false.
bool truthy(const boost::json::value& value);

// The options a session runs with.
struct SessionOptions {
    std::string mode = "app";  // "app" or "mirror"
    std::string package;
    std::string size = "1600x900";  // the virtual display size currently requested
    std::string profile = "balanced";
    bool audio = true;
    std::string audio_codec = "raw";
    int density = 160;
    std::string orientation = "window";
    std::string layout_policy = "window";
    boost::json::object preferences;  // validated; empty when none were given
    bool screen_off = false;

    bool mirror() const { return mode == "mirror"; }
    // The preferences' fps, else the profile's.
    int fps() const;
    // The preferences' videoBitrate in bits per second (truncated), else the profile's.
    long bitrate() const;
    // Megabits per second as the server is given them: bits per second, truncated.
    static long bits_per_second(double megabits) { return static_cast<long>(megabits * 1'000'000); }
    // The preferences' audioBitrate in kb/s, else 128.
    int audio_bitrate() const;
};

// Checks a POST /api/sessions body in the documented order (mode, package, orientation,
// density, audio codec, profile, layout policy, preferences, size) and returns the options,
// the size oriented and reshaped for the layout policy. `audio` is what the body asks for;
// `screen_off` is left false (the session table decides both).
SessionOptions session_request(const boost::json::object& body);

// The size as a session with these options would have it for `size`: oriented, then reshaped
// for the adaptive, phone and desktop policies (app sessions only), then validated.
std::string session_size(const SessionOptions& options, std::string_view size);

// {"size", "profile", "screenOff", "audioCodec", "density", "orientation", the preferences,
// "mode": "mirror" for a mirror session, "layoutPolicy" unless it is "window"}.
boost::json::object options_object(const SessionOptions& options);

// The server's name=value options after its version argument.
std::vector<std::string> server_options(const SessionOptions& options, std::uint32_t scid);

// scid as the 8 lower-case hexadecimal digits used in names and options.
std::string scid_text(std::uint32_t scid);

}  // namespace calvorinth::bridge
