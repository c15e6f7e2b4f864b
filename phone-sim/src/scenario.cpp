#include "scenario.hpp"

#include <boost/json.hpp>

#include <cstdio>
#include <stdexcept>

namespace calvorinth::phonesim {

namespace json = boost::json;

namespace {

std::string str(const json::object& o, const char* key, const std::string& fallback) {
    auto it = o.find(key);
    if (it == o.end() || it->value().is_null()) return fallback;
    if (!it->value().is_string()) throw std::runtime_error(std::string("\"") + key + "\" must be a string");
    return std::string(it->value().as_string());
}

int num(const json::object& o, const char* key, int fallback) {
    auto it = o.find(key);
    if (it == o.end() || it->value().is_null()) return fallback;
    if (it->value().is_int64()) return static_cast<int>(it->value().as_int64());
    if (it->value().is_uint64()) return static_cast<int>(it->value().as_uint64());
    throw std::runtime_error(std::string("\"") + key + "\" must be an integer");
}

bool flag(const json::object& o, const char* key, bool fallback) {
    auto it = o.find(key);
    if (it == o.end() || it->value().is_null()) return fallback;
    if (!it->value().is_bool()) throw std::runtime_error(std::string("\"") + key + "\" must be true or false");
    return it->value().as_bool();
}

const json::object* child(const json::object& o, const char* key) {
    auto it = o.find(key);
    if (it == o.end() || it->value().is_null()) return nullptr;
    if (!it->value().is_object()) throw std::runtime_error(std::string("\"") + key + "\" must be an object");
    return &it->value().as_object();
}

std::vector<AppConfig> apps_of(const json::object& o, const char* key) {
    std::vector<AppConfig> apps;
    auto it = o.find(key);
    if (it == o.end()) return apps;
    if (!it->value().is_array()) throw std::runtime_error(std::string("\"") + key + "\" must be a list");
    for (const auto& entry : it->value().as_array()) {
        if (!entry.is_object()) throw std::runtime_error("every app must be an object");
        apps.push_back(parse_app(entry.as_object()));
    }
    return apps;
}

}  // namespace

std::uint32_t parse_color(const std::string& text) {
    if (text.size() != 7 || text[0] != '#') throw std::runtime_error("colour must look like #rrggbb: " + text);
    std::uint32_t value = 0;
    for (std::size_t i = 1; i < 7; ++i) {
        char c = text[i];
        int digit = (c >= '0' && c <= '9') ? c - '0'
                  : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                  : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
        if (digit < 0) throw std::runtime_error("colour must look like #rrggbb: " + text);
        value = value * 16 + static_cast<std::uint32_t>(digit);
    }
    return value;
}

std::string color_text(std::uint32_t rgb) {
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "#%06x", rgb & 0xffffff);
    return buffer;
}

AppConfig parse_app(const json::object& o) {
    AppConfig app;
    app.label = str(o, "label", "");
    app.package = str(o, "package", "");
    if (app.package.empty()) throw std::runtime_error("every app needs a \"package\"");
    if (app.label.empty()) app.label = app.package;
    if (auto it = o.find("color"); it != o.end()) app.color = parse_color(std::string(it->value().as_string()));
    app.system = flag(o, "system", false);
    app.activity = str(o, "activity", ".MainActivity");
    app.launchable = flag(o, "launchable", true);
    app.icon = flag(o, "icon", true);
    if (auto it = o.find("splits"); it != o.end() && it->value().is_array())
        for (const auto& s : it->value().as_array()) app.splits.emplace_back(s.as_string());
    return app;
}

PhoneConfig parse_phone(const json::object& o, const std::vector<AppConfig>& default_apps) {
    PhoneConfig p;
    p.address = str(o, "address", "");
    if (p.address.empty()) throw std::runtime_error("every phone needs an \"address\"");
    p.transport = str(o, "transport", p.transport);
    p.devpath = str(o, "devpath", p.devpath);
    p.manufacturer = str(o, "manufacturer", p.manufacturer);
    p.brand = str(o, "brand", p.brand);
    p.model = str(o, "model", p.model);
    p.device = str(o, "device", p.device);
    p.product = str(o, "product", p.product);
    p.android = str(o, "android", p.android);
    p.sdk = num(o, "sdk", p.sdk);
    if (const auto* screen = child(o, "screen")) {
        p.width = num(*screen, "width", p.width);
        p.height = num(*screen, "height", p.height);
        p.density = num(*screen, "density", p.density);
    }
    if (const auto* b = child(o, "battery")) {
        p.battery.level = num(*b, "level", p.battery.level);
        p.battery.scale = num(*b, "scale", p.battery.scale);
        p.battery.status = num(*b, "status", p.battery.status);
        p.battery.ac = flag(*b, "ac", p.battery.ac);
        p.battery.usb = flag(*b, "usb", p.battery.usb);
        p.battery.wireless = flag(*b, "wireless", p.battery.wireless);
        p.battery.voltage = num(*b, "voltage", p.battery.voltage);
        p.battery.temperature = num(*b, "temperature", p.battery.temperature);
    }
    p.guid = str(o, "guid", "adb-" + p.device + "-" + std::to_string(std::hash<std::string>{}(p.address) % 1000000));
    p.advertise = flag(o, "advertise", p.transport == "wifi");
    p.connected = flag(o, "connected", p.transport == "usb");
    p.paired = flag(o, "paired", p.paired);
    p.state = str(o, "state", p.state);
    p.connect = str(o, "connect", p.connect);
    if (const auto* pairing = child(o, "pairing")) {
        p.pairing_address = str(*pairing, "address", "");
        p.pairing_code = str(*pairing, "code", "");
        p.pairing_advertise = flag(*pairing, "advertise", false);
    }
    p.audio = str(o, "audio", p.audio);
    p.encoder_alignment = num(o, "encoder_alignment", p.encoder_alignment);
    if (p.encoder_alignment < 2 || p.encoder_alignment > 64 || (p.encoder_alignment & (p.encoder_alignment - 1)) != 0)
        throw std::runtime_error("encoder_alignment: 2, 4, 8, 16, 32 or 64");
    p.apps = o.contains("apps") ? apps_of(o, "apps") : default_apps;
    return p;
}

CommandFault parse_command_fault(const json::object& o) {
    CommandFault f;
    f.match = str(o, "match", "");
    f.serial = str(o, "serial", "");
    f.hang = flag(o, "hang", false);
    f.delay_ms = num(o, "delay_ms", 0);
    f.times = num(o, "times", -1);
    f.after = flag(o, "after", false);
    f.flood_bytes = num(o, "flood_bytes", 0);
    return f;
}

SocketFault parse_socket_fault(const std::string& socket, const json::object& o) {
    if (socket != "video" && socket != "audio" && socket != "control")
        throw std::runtime_error("socket faults: video, audio or control, not " + socket);
    SocketFault f;
    f.action = str(o, "action", "");
    f.after = num(o, "after", 0);
    if (f.action != "drop" && f.action != "reset" && f.action != "stall")
        throw std::runtime_error("socket fault action: drop, reset or stall");
    if (f.after < 0) throw std::runtime_error("socket fault \"after\" must not be negative");
    return f;
}

ToolFault parse_tool_fault(const json::object& o) {
    ToolFault f;
    f.tool = str(o, "tool", "");
    f.match = str(o, "match", "");
    f.mode = str(o, "mode", "");
    f.bytes = num(o, "bytes", 0);
    f.text = str(o, "text", "");
    f.status = num(o, "status", 0);
    f.serial = str(o, "serial", "");
    f.times = num(o, "times", -1);
    if (f.tool != "wm" && f.tool != "dumpsys") throw std::runtime_error("tool faults: wm or dumpsys");
    if (f.match.empty()) throw std::runtime_error("a tool fault needs \"match\": the subcommand or service");
    const bool cut_ok = f.tool == "dumpsys" && f.mode == "cut";
    if (f.mode != "fail" && f.mode != "garble" && !cut_ok)
        throw std::runtime_error("tool fault mode: fail or garble (and cut for dumpsys)");
    if (f.bytes < 0 || f.status < 0 || f.status > 255) throw std::runtime_error("tool fault: bytes >= 0, status 0-255");
    return f;
}

ReplayConfig parse_replay(const json::object& o) {
    ReplayConfig r;
    r.fps = num(o, "fps", r.fps);
    r.packet_bytes = num(o, "packet_bytes", r.packet_bytes);
    r.frames = num(o, "frames", r.frames);
    if (r.fps < 1 || r.fps > 1000 || r.frames < 1 || r.frames > 600 || r.packet_bytes < 0 ||
        r.packet_bytes > 8 * 1024 * 1024)
        throw std::runtime_error("replay: fps 1-1000, frames 1-600, packet_bytes 0-8388608");
    return r;
}

Scenario parse_scenario(const std::string& text) {
    json::value root;
    try {
        root = json::parse(text);
    } catch (const std::exception& e) {
        throw std::runtime_error(std::string("scenario is not valid JSON: ") + e.what());
    }
    if (!root.is_object()) throw std::runtime_error("scenario must be a JSON object");
    const auto& o = root.as_object();
    Scenario s;
    auto default_apps = apps_of(o, "apps");
    if (auto it = o.find("phones"); it != o.end()) {
        if (!it->value().is_array()) throw std::runtime_error("\"phones\" must be a list");
        for (const auto& phone : it->value().as_array()) {
            if (!phone.is_object()) throw std::runtime_error("every phone must be an object");
            s.phones.push_back(parse_phone(phone.as_object(), default_apps));
        }
    }
    s.idle_fps = num(o, "idle_fps", s.idle_fps);
    s.server_version = str(o, "server_version", s.server_version);
    if (auto it = o.find("trace_input"); it != o.end()) {
        if (!it->value().is_bool()) throw std::runtime_error("\"trace_input\" must be true or false");
        s.trace_input = it->value().as_bool();
    }
    s.connect_timeout_ms = num(o, "connect_timeout_ms", s.connect_timeout_ms);
    s.offline_ms = num(o, "offline_ms", s.offline_ms);
    s.reconnect_ms = num(o, "reconnect_ms", s.reconnect_ms);
    for (int ms : {s.connect_timeout_ms, s.offline_ms, s.reconnect_ms})
        if (ms < 0 || ms > 600000) throw std::runtime_error("connect_timeout_ms, offline_ms and reconnect_ms: 0-600000");
    if (const auto* replay = child(o, "replay")) s.replay = parse_replay(*replay);
    if (const auto* faults = child(o, "faults")) {
        s.faults.stream_break_after = num(*faults, "stream_break_after", 0);
        s.faults.server_exit_at_start = flag(*faults, "server_exit_at_start", false);
        s.faults.install_failure = str(*faults, "install_failure", "");
        if (auto it = faults->find("commands"); it != faults->end() && it->value().is_array())
            for (const auto& f : it->value().as_array()) s.faults.commands.push_back(parse_command_fault(f.as_object()));
        if (const auto* sockets = child(*faults, "sockets"))
            for (const auto& [name, f] : *sockets) {
                if (!f.is_object()) throw std::runtime_error("every socket fault must be an object");
                s.faults.sockets[std::string(name)] = parse_socket_fault(std::string(name), f.as_object());
            }
        if (const auto* h = child(*faults, "handshake")) {
            s.faults.handshake.byte_delay_ms = num(*h, "byte_delay_ms", 0);
            s.faults.handshake.byte = num(*h, "byte", 0);
            s.faults.handshake.meta_delay_ms = num(*h, "meta_delay_ms", 0);
            s.faults.handshake.meta_cut = num(*h, "meta_cut", -1);
            s.faults.handshake.display_delay_ms = num(*h, "display_delay_ms", 0);
            if (s.faults.handshake.byte < 0 || s.faults.handshake.byte > 255 || s.faults.handshake.byte_delay_ms < 0 ||
                s.faults.handshake.meta_delay_ms < 0 || s.faults.handshake.meta_cut < -1 ||
                s.faults.handshake.display_delay_ms < 0)
                throw std::runtime_error("handshake: byte 0-255, delays >= 0, meta_cut >= -1");
        }
        if (auto it = faults->find("tools"); it != faults->end()) {
            if (!it->value().is_array()) throw std::runtime_error("\"tools\" must be a list");
            for (const auto& f : it->value().as_array()) {
                if (!f.is_object()) throw std::runtime_error("every tool fault must be an object");
                s.faults.tools.push_back(parse_tool_fault(f.as_object()));
            }
        }
    }
    return s;
}

json::object app_to_json(const AppConfig& a) {
    json::array splits;
    for (const auto& s : a.splits) splits.emplace_back(s);
    return {{"label", a.label}, {"package", a.package}, {"color", color_text(a.color)}, {"system", a.system},
            {"activity", a.activity}, {"launchable", a.launchable}, {"icon", a.icon}, {"splits", splits}};
}

json::object phone_to_json(const PhoneConfig& p) {
    json::array apps;
    for (const auto& a : p.apps) apps.push_back(app_to_json(a));
    return {{"address", p.address}, {"transport", p.transport}, {"devpath", p.devpath},
            {"manufacturer", p.manufacturer}, {"brand", p.brand}, {"model", p.model}, {"device", p.device},
            {"product", p.product}, {"android", p.android}, {"sdk", p.sdk},
            {"screen", {{"width", p.width}, {"height", p.height}, {"density", p.density}}},
            {"battery", {{"level", p.battery.level}, {"scale", p.battery.scale}, {"status", p.battery.status},
                         {"ac", p.battery.ac}, {"usb", p.battery.usb}, {"wireless", p.battery.wireless},
                         {"voltage", p.battery.voltage}, {"temperature", p.battery.temperature}}},
            {"guid", p.guid}, {"advertise", p.advertise}, {"connected", p.connected}, {"paired", p.paired},
            {"state", p.state}, {"connect", p.connect},
            {"pairing", {{"address", p.pairing_address}, {"code", p.pairing_code},
                         {"advertise", p.pairing_advertise}}},
            {"audio", p.audio}, {"encoder_alignment", p.encoder_alignment}, {"apps", apps}};
}

json::object faults_to_json(const Faults& f) {
    json::array commands;
    for (const auto& c : f.commands)
        commands.push_back({{"match", c.match}, {"serial", c.serial}, {"hang", c.hang},
                            {"delay_ms", c.delay_ms}, {"times", c.times}, {"after", c.after},
                            {"flood_bytes", c.flood_bytes}});
    json::object sockets;
    for (const auto& [name, s] : f.sockets) sockets[name] = {{"action", s.action}, {"after", s.after}};
    json::array tools;
    for (const auto& t : f.tools)
        tools.push_back({{"tool", t.tool}, {"match", t.match}, {"mode", t.mode}, {"bytes", t.bytes}, {"text", t.text},
                         {"status", t.status}, {"serial", t.serial}, {"times", t.times}});
    const auto& h = f.handshake;
    return {{"commands", commands}, {"stream_break_after", f.stream_break_after},
            {"server_exit_at_start", f.server_exit_at_start}, {"install_failure", f.install_failure},
            {"sockets", sockets},
            {"handshake", {{"byte_delay_ms", h.byte_delay_ms}, {"byte", h.byte}, {"meta_delay_ms", h.meta_delay_ms},
                           {"meta_cut", h.meta_cut}, {"display_delay_ms", h.display_delay_ms}}},
            {"tools", tools}};
}

}  // namespace calvorinth::phonesim
