#pragma once
// Parsers for what adb, the phone's shell tools and the scrcpy server print. Pure functions
// over text (already decoded as UTF-8), no I/O.

#include <boost/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace calvorinth::bridge {

// The mDNS service type under which a phone offers wireless debugging connections.
inline constexpr std::string_view kAdbConnectService = "_adb-tls-connect._tcp";

// A phone that adb has online and authorised over Wi-Fi.
struct Device {
    std::string endpoint;  // IPv4:port
    std::string label;     // model with spaces, or "HP Android"
    bool operator==(const Device&) const = default;
};

// One line of `adb mdns services`.
struct Service {
    std::string name;
    std::string endpoint;
    bool operator==(const Service&) const = default;
};

struct Battery {
    std::optional<int> level;  // percent; nothing when the output cannot be trusted
    bool charging = false;
    bool operator==(const Battery&) const = default;
};

struct AppEntry {
    std::string label;
    std::string package;
    bool operator==(const AppEntry&) const = default;
};

// Phones from `adb devices -l` in the "device" state that have a wireless address, either
// as their serial or through the name they advertise over mDNS. Sorted by address.
std::vector<Device> connected_wifi_devices(std::string_view devices_output,
                                           std::string_view mdns_output);

// Services of `service_type` from `adb mdns services`, once per (name, address), in the
// order seen, at most 64.
std::vector<Service> advertised_services(std::string_view mdns_output,
                                         std::string_view service_type);

// Level and charging state from `dumpsys battery`.
Battery parse_battery(std::string_view output);

// The app list that the scrcpy server prints for list_apps=true: one entry per package,
// sorted by case-folded label.
std::vector<AppEntry> parse_apps(std::string_view output);

// When the scrcpy server refused to run because its version is not the bridge's ("The server
// version (4.1) does not match the client (5.0.1)"), the message that says so, naming both.
std::optional<std::string> server_version_mismatch(std::string_view server_output);

// The local ends ("tcp:N") of the forwards in `adb forward --list` output that lead from
// `serial` to `remote`.
std::vector<std::string> forwards_to(std::string_view list_output, std::string_view serial, std::string_view remote);

// Reply objects, keys in the order the page reads them.
boost::json::object to_json(const Device& device);   // {"endpoint", "label"}
boost::json::object to_json(const Service& service); // {"name", "endpoint"}
boost::json::object to_json(const Battery& battery); // {"level", "charging"}
boost::json::object to_json(const AppEntry& app);    // {"label", "package"}

// {"devices": [...], "nearby": [...]}: `nearby` holds the advertised connection services
// whose address is not already among `devices`, one per address, as
// {"endpoint", "label": "Android", "online": false}.
boost::json::object devices_reply(const std::vector<Device>& devices,
                                  const std::vector<Service>& connect_services);

// {"apps": [{"label", "package"}...]}
boost::json::object apps_reply(const std::vector<AppEntry>& apps);

}  // namespace calvorinth::bridge
