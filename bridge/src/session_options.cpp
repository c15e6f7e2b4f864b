#include "session_options.hpp"

#include "display_sizing.hpp"
#include "failure.hpp"
#include "input_checks.hpp"

#include <array>
#include <cstdio>

namespace calvorinth::bridge {
namespace json = boost::json;
namespace {

constexpr std::array kProfiles = {
    Profile{"light", 20, 2'000'000},
    Profile{"balanced", 30, 4'000'000},
    Profile{"sharp", 45, 6'000'000},
    Profile{"text", 30, 8'000'000},
};
constexpr int kDefaultAudioBitrate = 128;  // kb/s

// The body's member, or `fallback` when absent. A member that is present keeps its value,
// even null, so that it is checked like any other.
json::value member_or(const json::object& body, std::string_view key, json::value fallback) {
    const json::value* found = body.if_contains(key);
    return found ? *found : fallback;
}

std::string text_member(const json::object& body, std::string_view key, std::string_view fallback,
                        bool (*valid)(std::string_view), std::string_view refusal) {
    const json::value value = member_or(body, key, json::string(fallback));
    if (!value.is_string() || !valid(value.get_string())) throw UserFailure(std::string(refusal));
    return std::string(value.get_string());
}

bool is_mode(std::string_view value) { return value == "app" || value == "mirror"; }
bool is_profile(std::string_view value) { return profile_named(value).has_value(); }

}  // namespace

std::optional<Profile> profile_named(std::string_view name) {
    for (const Profile& profile : kProfiles)
        if (profile.name == name) return profile;
    return std::nullopt;
}

bool is_orientation(std::string_view v) { return v == "window" || v == "portrait" || v == "landscape"; }
bool is_layout_policy(std::string_view v) { return v == "window" || v == "adaptive" || v == "phone" || v == "desktop"; }
bool is_audio_codec(std::string_view v) { return v == "raw" || v == "opus"; }

std::optional<int> density_value(const json::value& value) {
    std::int64_t v;
    if (value.is_int64()) v = value.get_int64();
    else if (value.is_uint64() && value.get_uint64() <= kMaxDensity) v = static_cast<std::int64_t>(value.get_uint64());
    else return std::nullopt;
    if (v < kMinDensity || v > kMaxDensity) return std::nullopt;
    return static_cast<int>(v);
}

bool truthy(const json::value& value) {
    switch (value.kind()) {
        case json::kind::null: return false;
        case json::kind::bool_: return value.get_bool();
        case json::kind::int64: return value.get_int64() != 0;
        case json::kind::uint64: return value.get_uint64() != 0;
        case json::kind::double_: return value.get_double() != 0.0;
        case json::kind::string: return !value.get_string().empty();
        case json::kind::array: return !value.get_array().empty();
        case json::kind::object: return !value.get_object().empty();
    }
    return true;
}

int SessionOptions::fps() const {
    if (const json::value* v = preferences.if_contains("fps"); v && v->is_number()) return v->to_number<int>();
    return profile_named(profile)->fps;
}

long SessionOptions::bitrate() const {
    if (const json::value* v = preferences.if_contains("videoBitrate"); v && v->is_number())
        return bits_per_second(v->to_number<double>());
    return profile_named(profile)->bitrate;
}

int SessionOptions::audio_bitrate() const {
    if (const json::value* v = preferences.if_contains("audioBitrate"); v && v->is_number()) return v->to_number<int>();
    return kDefaultAudioBitrate;
}

SessionOptions session_request(const json::object& body) {
    SessionOptions options;
    options.mode = text_member(body, "mode", "app", is_mode, "Mode sesi tidak didukung.");
    if (options.mirror()) {
        options.package = std::string(kMirrorPackage);
    } else {
        const json::value* package = body.if_contains("package");
        options.package = package_name(package ? *package : json::value());
    }
    options.orientation = text_member(body, "orientation", "window", is_orientation,
                                      "Orientasi harus window, portrait atau landscape.");
    const auto density = density_value(member_or(body, "density", 160));
    if (!density) throw UserFailure(std::string(kDensityRefused));
    options.density = *density;
    options.audio_codec = text_member(body, "audioCodec", "raw", is_audio_codec, "Pilihan audio tidak didukung.");
    options.profile = text_member(body, "profile", "balanced", is_profile, "Profil kualitas tidak didukung.");
    options.layout_policy = text_member(body, "layoutPolicy", "window", is_layout_policy, kLayoutPolicyRefused);
    options.preferences = validate_preferences(body);
    const json::value size = member_or(body, "size", "1600x900");
    options.size = session_size(options, size.is_string() ? std::string_view(size.get_string()) : std::string_view());
    options.audio = truthy(member_or(body, "audio", true));
    return options;
}

std::string session_size(const SessionOptions& options, std::string_view size) {
    std::string sized = oriented_size(size, options.orientation);
    if (!options.mirror() && options.layout_policy != "window") {
        sized = options.preferences.empty()
                    ? adaptive_size(sized, options.orientation, options.density)
                    : expanded_layout(sized, options.orientation, options.layout_policy, options.density,
                                      options.preferences);
    }
    virtual_size(sized);
    return sized;
}

json::object options_object(const SessionOptions& options) {
    json::object object{{"size", options.size},
                        {"profile", options.profile},
                        {"screenOff", options.screen_off},
                        {"audioCodec", options.audio_codec},
                        {"density", options.density},
                        {"orientation", options.orientation}};
    for (const auto& [key, value] : options.preferences) object[key] = value;
    if (options.mirror()) object["mode"] = "mirror";
    if (options.layout_policy != "window") object["layoutPolicy"] = options.layout_policy;
    return object;
}

std::string scid_text(std::uint32_t scid) {
    char text[9];
    std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(scid));
    return text;
}

std::vector<std::string> server_options(const SessionOptions& options, std::uint32_t scid) {
    std::vector<std::string> list = {
        "scid=" + scid_text(scid),
        "log_level=info",
        "tunnel_forward=true",
        "video_codec=h264",
        "video_bit_rate=" + std::to_string(options.bitrate()),
        "max_fps=" + std::to_string(options.fps()),
        std::string("audio=") + (options.audio ? "true" : "false"),
        "audio_codec=" + options.audio_codec,
        "audio_bit_rate=" + std::to_string(options.audio_bitrate() * 1000),
        "control=true",
        "clipboard_autosync=false",
        "cleanup=false",
    };
    const DisplaySize size = virtual_size(options.size);
    if (options.mirror()) {
        list.insert(list.end(), {"display_id=0", "power_on=true",
                                 "max_size=" + std::to_string(std::max(size.width, size.height))});
    } else {
        list.insert(list.end(), {"keep_active=true", "new_display=" + options.size + "/" + std::to_string(options.density),
                                 "flex_display=true", "vd_system_decorations=false", "vd_destroy_content=true",
                                 "power_on=false"});
    }
    return list;
}

}  // namespace calvorinth::bridge
