#pragma once
// The simulated world: phones, their apps and the faults to inject, read from a JSON scenario.

#include <boost/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace calvorinth::phonesim {

struct AppConfig {
    std::string label;
    std::string package;
    std::uint32_t color = 0x607d8b;  // 0xRRGGBB
    bool system = false;
    std::string activity = ".MainActivity";
    bool launchable = true;
    bool icon = true;                  // false: the icon program reports "No application icon"
    std::vector<std::string> splits;   // split APK names besides base.apk
};

struct BatteryConfig {
    int level = 85;
    int scale = 100;
    int status = 2;  // 1 unknown, 2 charging, 3 discharging, 4 not charging, 5 full
    bool ac = false;
    bool usb = true;
    bool wireless = false;
    int voltage = 4352;
    int temperature = 274;
};

struct ReplayConfig {
    int fps = 60;
    int packet_bytes = 0;  // 0: as encoded; otherwise padded with filler data to this size
    int frames = 30;       // length of the pre-encoded loop (one GOP)
};

struct PhoneConfig {
    std::string address;  // the adb serial: "IPv4:port" for wireless phones, any text for USB
    std::string transport = "wifi";  // "wifi" or "usb"
    std::string devpath;             // "usb:1-1" for USB phones
    std::string manufacturer = "Calvorinth";
    std::string brand = "phonesim";
    std::string model = "Simulated Phone";
    std::string device = "phonesim";
    std::string product = "phonesim";
    std::string android = "14";
    int sdk = 34;
    int width = 1080;
    int height = 2400;
    int density = 440;
    BatteryConfig battery;
    std::string guid;              // mDNS instance name, e.g. "adb-SIM0001-Ab1Cd2"
    bool advertise = true;         // advertises _adb-tls-connect._tcp
    bool connected = false;        // already connected when the daemon starts
    bool paired = true;
    std::string state = "device";  // state once connected: device, unauthorized, offline
    std::string connect = "ok";    // ok, refused, timeout, unauthorized
    std::string pairing_address;   // where the phone accepts pairing ("" = not pairing)
    std::string pairing_code;      // six digits shown on the phone
    bool pairing_advertise = false;
    std::string audio = "ok";      // ok, disabled (codec id 0, video goes on), error (codec id 1, the server ends)
    int encoder_alignment = 16;    // the video encoder's size alignment: a resize is rounded down to it
    std::vector<AppConfig> apps;
};

struct CommandFault {
    std::string match;  // prefix of the command line (arguments after "-s SERIAL", joined by spaces)
    std::string serial; // empty: any phone
    bool hang = false;
    int delay_ms = 0;
    int times = -1;     // how many commands it still affects; -1 = all
    bool after = false; // the wait comes once the command has done its work
    long long flood_bytes = 0;  // lines of this many bytes on standard output before its own
};

// One of a server's sockets breaking or going silent.
struct SocketFault {
    std::string action;  // "drop" (the connection ends), "reset" (it is reset), "stall" (nothing more is sent or read, it stays open); "" = none
    int after = 0;       // video and audio: media packets written first; control: bytes read first
};

// The start of the stream going wrong.
struct HandshakeFaults {
    int byte_delay_ms = 0;  // the first socket's byte comes this late
    int byte = 0;           // and has this value (the real server sends 0)
    int meta_delay_ms = 0;  // the device name (and the codec id after it) come this late
    int meta_cut = -1;      // the first socket is closed after this many bytes of device name and codec id (-1: never)
    int display_delay_ms = 0;  // the display (and its "New display" line) comes this long after the codec id
};

// A phone tool answering wrongly: `wm SUBCOMMAND` or `dumpsys SERVICE`.
struct ToolFault {
    std::string tool;    // "wm" or "dumpsys"
    std::string match;   // the wm subcommand ("density", "size", ...) or the dumpsys service ("activity", ...)
    std::string mode;    // "fail": an error text and a non-zero status, nothing done; "garble": unreadable output;
                         // "cut" (dumpsys): the first `bytes` bytes, then dumpsys's timeout line
    int bytes = 0;
    std::string text;    // "fail": the error text ("" = the tool's own)
    int status = 0;      // "fail": the exit status (0 = the tool's own)
    std::string serial;  // empty: any phone
    int times = -1;      // how many calls it still affects; -1 = all
};

struct Faults {
    std::vector<CommandFault> commands;
    int stream_break_after = 0;   // video packets after which a server drops its sockets (0 = never)
    bool server_exit_at_start = false;
    std::string install_failure;  // e.g. "INSTALL_FAILED_UPDATE_INCOMPATIBLE: ..." ("" = installs work)
    std::map<std::string, SocketFault> sockets;  // by socket: "video", "audio", "control"
    HandshakeFaults handshake;
    std::vector<ToolFault> tools;
};

struct Scenario {
    std::vector<PhoneConfig> phones;
    Faults faults;
    int idle_fps = 10;   // frame rate while nothing moves (Android repeats the last frame every 100 ms)
    // The version of the server jar on the phones: the build's, unless a scenario pushes another.
    std::string server_version = CALVORINTH_SCRCPY_VERSION;
    bool trace_input = false;  // log when input arrives and when the frame showing it is written (benchmarks)
    std::optional<ReplayConfig> replay;
    int connect_timeout_ms = 10000;  // adb connect gives up on an unreachable or unpaired phone after this
    int offline_ms = 2000;           // a lost phone is off the network this long
    // Google's adb keeps a lost network phone listed as offline and retries it this long (20
    // attempts 3 s apart in current releases): back by then, it is a device again; else it is gone.
    int reconnect_ms = 60000;
};

// The built-in demo scenario (the text of phone-sim/demo.json).
const char* demo_scenario_json();

// Parses a scenario; throws std::runtime_error with a readable message on malformed input.
Scenario parse_scenario(const std::string& json_text);
PhoneConfig parse_phone(const boost::json::object& phone, const std::vector<AppConfig>& default_apps);
AppConfig parse_app(const boost::json::object& app);
CommandFault parse_command_fault(const boost::json::object& fault);
ToolFault parse_tool_fault(const boost::json::object& fault);
SocketFault parse_socket_fault(const std::string& socket, const boost::json::object& fault);
ReplayConfig parse_replay(const boost::json::object& replay);

boost::json::object phone_to_json(const PhoneConfig& phone);
boost::json::object app_to_json(const AppConfig& app);
boost::json::object faults_to_json(const Faults& faults);

// "#rrggbb" -> 0xRRGGBB.
std::uint32_t parse_color(const std::string& text);
std::string color_text(std::uint32_t rgb);

}  // namespace calvorinth::phonesim
