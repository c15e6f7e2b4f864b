#include "server_options.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <set>

namespace calvorinth::phonesim {

std::string ServerOptions::socket_name() const {
    if (scid == 0xffffffff) return "scrcpy";
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "scrcpy_%08x", scid);
    return buffer;
}

namespace {

struct Bad {
    std::string message;
};

// As Java's Boolean.parseBoolean: "true" in any case, anything else is false.
bool boolean(const std::string& value) {
    if (value.size() != 4) return false;
    return std::equal(value.begin(), value.end(), "true",
                      [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
}

int integer(const std::string& value) {
    try {
        std::size_t used = 0;
        long v = std::stol(value, &used);
        if (used != value.size()) throw Bad{};
        return static_cast<int>(v);
    } catch (...) {
        throw Bad{"For input string: \"" + value + "\""};
    }
}

NewDisplaySize new_display(const std::string& value) {
    // [<width>x<height>][/<dpi>]
    NewDisplaySize d;
    std::string size = value, dpi;
    if (auto slash = value.find('/'); slash != std::string::npos) {
        size = value.substr(0, slash);
        dpi = value.substr(slash + 1);
    }
    if (!size.empty()) {
        auto x = size.find('x');
        if (x == std::string::npos) throw Bad{"Invalid size format (expected <width>x<height>): " + size};
        d.width = integer(size.substr(0, x));
        d.height = integer(size.substr(x + 1));
        if (d.width <= 0 || d.height <= 0) throw Bad{"Invalid size: " + size};
    }
    if (!dpi.empty()) d.dpi = integer(dpi);
    return d;
}

// Options this server accepts but whose effect the simulated phone does not model.
const std::set<std::string> kAccepted = {
    "video_source", "audio_source", "audio_dup", "angle", "crop", "show_touches", "stay_awake",
    "video_codec_options", "audio_codec_options", "video_encoder", "audio_encoder", "power_off_on_close",
    "downsize_on_error", "list_encoders", "list_displays", "list_cameras", "list_camera_sizes", "camera_id",
    "camera_size", "camera_facing", "camera_ar", "camera_fps", "camera_high_speed", "camera_torch",
    "capture_orientation", "display_ime_policy", "screen_off_timeout", "camera_zoom",
    "ignore_video_encoder_constraints"};

}  // namespace

std::variant<ServerOptions, std::string> parse_server_options(const std::vector<std::string>& args,
                                                              std::string_view server_version) {
    ServerOptions o;
    if (args.empty()) return std::string("Missing client version");
    o.version = args[0];
    if (o.version != server_version)
        return "The server version (" + std::string(server_version) + ") does not match the client (" + o.version + ")";
    try {
        for (std::size_t i = 1; i < args.size(); ++i) {
            const auto& arg = args[i];
            auto eq = arg.find('=');
            if (eq == std::string::npos) throw Bad{"Invalid key=value pair: \"" + arg + "\""};
            std::string key = arg.substr(0, eq), value = arg.substr(eq + 1);
            o.given[key] = value;
            if (key == "scid") {
                try {
                    std::size_t used = 0;
                    unsigned long v = std::stoul(value, &used, 16);
                    if (used != value.size() || v > 0x7fffffff) throw Bad{};
                    o.scid = static_cast<std::uint32_t>(v);
                } catch (...) {
                    throw Bad{"scid may not be negative (or too large): " + value};
                }
            }
            else if (key == "log_level") o.log_level = value;
            else if (key == "video") o.video = boolean(value);
            else if (key == "audio") o.audio = boolean(value);
            else if (key == "control") o.control = boolean(value);
            else if (key == "video_codec") {
                if (value != "h264" && value != "h265" && value != "av1") throw Bad{"Video codec " + value + " not supported"};
                o.video_codec = value;
            } else if (key == "audio_codec") {
                if (value != "opus" && value != "aac" && value != "flac" && value != "raw")
                    throw Bad{"Audio codec " + value + " not supported"};
                o.audio_codec = value;
            }
            else if (key == "video_bit_rate") o.video_bit_rate = integer(value);
            else if (key == "audio_bit_rate") o.audio_bit_rate = integer(value);
            else if (key == "max_fps") o.max_fps = integer(value);
            else if (key == "max_size") o.max_size = integer(value);
            else if (key == "display_id") o.display_id = integer(value);
            else if (key == "tunnel_forward") o.tunnel_forward = boolean(value);
            else if (key == "cleanup") o.cleanup = boolean(value);
            else if (key == "power_on") o.power_on = boolean(value);
            else if (key == "clipboard_autosync") o.clipboard_autosync = boolean(value);
            else if (key == "list_apps") o.list_apps = boolean(value);
            else if (key == "new_display") o.new_display = new_display(value);
            else if (key == "vd_destroy_content") o.vd_destroy_content = boolean(value);
            else if (key == "vd_system_decorations") o.vd_system_decorations = boolean(value);
            else if (key == "flex_display") o.flex_display = boolean(value);
            else if (key == "keep_active") o.keep_active = boolean(value);
            else if (key == "min_size_alignment") {
                o.min_size_alignment = integer(value);
                if (o.min_size_alignment < 1 || o.min_size_alignment > 16 ||
                    (o.min_size_alignment & (o.min_size_alignment - 1)) != 0)
                    throw Bad{"Invalid min_size_alignment: " + value + " (expected 1, 2, 4, 8 or 16)"};
            }
            else if (key == "send_device_meta") o.send_device_meta = boolean(value);
            else if (key == "send_frame_meta") o.send_frame_meta = boolean(value);
            else if (key == "send_dummy_byte") o.send_dummy_byte = boolean(value);
            else if (key == "send_stream_meta") o.send_stream_meta = boolean(value);
            else if (key == "raw_stream") {
                if (boolean(value)) o.send_device_meta = o.send_frame_meta = o.send_dummy_byte = o.send_stream_meta = false;
            }
            else if (!kAccepted.count(key)) o.unknown.push_back(key);
        }
    } catch (const Bad& bad) {
        return bad.message;
    }
    if (o.new_display && o.display_id != 0) return std::string("Cannot set both display_id and new_display");
    return o;
}

}  // namespace calvorinth::phonesim
