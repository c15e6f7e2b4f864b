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
    std::string audio = "ok";      // ok, disabled (codec id 0), error (codec id 1)
    std::vector<AppConfig> apps;
};

struct CommandFault {
    std::string match;  // prefix of the command line (arguments after "-s SERIAL", joined by spaces)
    std::string serial; // empty: any phone
    bool hang = false;
    int delay_ms = 0;
    int times = -1;     // how many commands it still affects; -1 = all
};

struct Faults {
    std::vector<CommandFault> commands;
    int stream_break_after = 0;   // video packets after which a server drops its sockets (0 = never)
    bool server_exit_at_start = false;
    std::string install_failure;  // e.g. "INSTALL_FAILED_UPDATE_INCOMPATIBLE: ..." ("" = installs work)
};

struct Scenario {
    std::vector<PhoneConfig> phones;
    Faults faults;
    int idle_fps = 10;   // frame rate while nothing moves (Android repeats the last frame every 100 ms)
    std::optional<ReplayConfig> replay;
};

// The built-in demo scenario (the text of phone-sim/demo.json).
const char* demo_scenario_json();

// Parses a scenario; throws std::runtime_error with a readable message on malformed input.
Scenario parse_scenario(const std::string& json_text);
PhoneConfig parse_phone(const boost::json::object& phone, const std::vector<AppConfig>& default_apps);
AppConfig parse_app(const boost::json::object& app);
CommandFault parse_command_fault(const boost::json::object& fault);
ReplayConfig parse_replay(const boost::json::object& replay);

boost::json::object phone_to_json(const PhoneConfig& phone);
boost::json::object app_to_json(const AppConfig& app);
boost::json::object faults_to_json(const Faults& faults);

// "#rrggbb" -> 0xRRGGBB.
std::uint32_t parse_color(const std::string& text);
std::string color_text(std::uint32_t rgb);

}  // namespace calvorinth::phonesim
