#pragma once
// The scrcpy server's command line: the client version, then "name=value" options.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace calvorinth::phonesim {

// The build's scrcpy server version (cmake/scrcpy_version.cmake), the one the bridge speaks.
inline constexpr const char* kServerVersion = CALVORINTH_SCRCPY_VERSION;

struct NewDisplaySize {
    int width = 0, height = 0, dpi = 0;  // 0: the main display's
};

struct ServerOptions {
    std::string version;
    std::uint32_t scid = 0xffffffff;  // -1: the socket is "scrcpy"
    std::string log_level = "info";
    bool video = true, audio = true, control = true;
    std::string video_codec = "h264", audio_codec = "opus";
    int video_bit_rate = 8000000, audio_bit_rate = 128000;
    int max_fps = 0, max_size = 0;
    int display_id = 0;
    bool tunnel_forward = false, cleanup = true, power_on = true, clipboard_autosync = true;
    bool list_apps = false;
    std::optional<NewDisplaySize> new_display;
    bool vd_destroy_content = true, vd_system_decorations = true;
    bool flex_display = false, keep_active = false;
    int min_size_alignment = 1;  // 1, 2, 4, 8 or 16: the encoder's own may be larger
    bool send_device_meta = true, send_frame_meta = true, send_dummy_byte = true, send_stream_meta = true;
    std::map<std::string, std::string> given;  // every option as passed
    std::vector<std::string> unknown;          // names the server warns about and ignores

    std::string socket_name() const;
};

// Parses the arguments after the class name; on failure the text the server would log.
// `server_version`: the version of the server on the phone, which the client's must equal.
std::variant<ServerOptions, std::string> parse_server_options(const std::vector<std::string>& args,
                                                              std::string_view server_version = kServerVersion);

}  // namespace calvorinth::phonesim
