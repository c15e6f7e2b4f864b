#include "state.hpp"

#include "common/sha256.hpp"

#include "viewer.hpp"

#include <algorithm>
#include <cctype>
#include <sys/socket.h>
#include <chrono>
#include <cstdio>

namespace calvorinth::phonesim {

namespace json = boost::json;

std::string launcher_package() { return "com.android.launcher3"; }

void Listener::stop() {
    if (!closed.exchange(true)) ::shutdown(fd, SHUT_RDWR);
}

namespace {

// A stable, Android-looking random part for APK folders: "~~AbC12==".
std::string apk_token(const std::string& seed) {
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::uint64_t h = 1469598103934665603ull;
    for (unsigned char c : seed) h = (h ^ c) * 1099511628211ull;
    std::string out;
    for (int i = 0; i < 22; ++i) {
        out.push_back(alphabet[h & 63]);
        h = h * 6364136223846793005ull + 1442695040888963407ull;
        h ^= h >> 29;
    }
    return out + "==";
}

Task home_task(PhoneState& phone) {
    Task t;
    t.id = phone.next_task_id++;
    t.package = launcher_package();
    t.activity = ".uioverrides.QuickstepLauncher";
    t.type = "home";
    t.uid = 10100;
    return t;
}

}  // namespace

State::State(Scenario s) : scenario(std::move(s)) {
    for (const auto& phone : scenario.phones) reset_phone(phones[phone.address], phone);
}

void State::add_installed(PhoneState& phone, const AppConfig& app, bool from_install) {
    Installed inst;
    inst.app = app;
    inst.from_install = from_install;
    if (app.system) {
        std::string name;
        for (char c : app.label)
            if (std::isalnum(static_cast<unsigned char>(c))) name.push_back(c);
        if (name.empty()) name = "App";
        inst.apk_paths.push_back("/system/app/" + name + "/" + name + ".apk");
    } else {
        std::string dir = "/data/app/~~" + apk_token("outer" + app.package) + "/" + app.package + "-" +
                          apk_token(app.package);
        inst.apk_paths.push_back(dir + "/base.apk");
        for (const auto& split : app.splits) inst.apk_paths.push_back(dir + "/" + split);
    }
    // A scenario's app stands for an APK that only the phone has.
    inst.base_sha256 = sha256_hex("scenario app " + app.package);
    phone.packages[app.package] = std::move(inst);
}

void State::reset_phone(PhoneState& phone, const PhoneConfig& phone_config) {
    phone.config = phone_config;
    phone.connected = phone_config.connected;
    phone.transport_id = phone_config.connected ? next_transport_id++ : 0;
    phone.packages.clear();
    for (const auto& app : phone_config.apps) add_installed(phone, app, false);
    AppConfig launcher;
    launcher.label = "Launcher";
    launcher.package = launcher_package();
    launcher.system = true;
    launcher.launchable = false;
    add_installed(phone, launcher, false);
    for (const char* pkg : {"android", "com.android.shell", "com.android.systemui"}) {
        AppConfig sys;
        sys.label = pkg;
        sys.package = pkg;
        sys.system = true;
        sys.launchable = false;
        add_installed(phone, sys, false);
    }
    phone.displays.clear();
    Display main;
    main.id = 0;
    main.width = main.physical_width = phone_config.width;
    main.height = main.physical_height = phone_config.height;
    main.density = main.physical_density = phone_config.density;
    main.tasks.push_back(home_task(phone));
    phone.displays[0] = std::move(main);
    phone.display_order = {0};
}

PhoneState* State::phone(const std::string& serial) {
    auto it = phones.find(serial);
    return it == phones.end() ? nullptr : &it->second;
}

Display* State::display(PhoneState& phone, int id) {
    auto it = phone.displays.find(id);
    return it == phone.displays.end() ? nullptr : &it->second;
}

void State::focus(PhoneState& phone, int display_id) {
    auto& order = phone.display_order;
    order.erase(std::remove(order.begin(), order.end(), display_id), order.end());
    order.insert(order.begin(), display_id);
}

Task& State::start_task(PhoneState& phone, int display_id, const Installed& app) {
    Task task;
    bool found = false;
    for (auto& [id, d] : phone.displays) {
        auto it = std::find_if(d.tasks.begin(), d.tasks.end(),
                               [&](const Task& t) { return t.package == app.app.package && t.type != "home"; });
        if (it != d.tasks.end()) {
            task = *it;
            d.tasks.erase(it);
            found = true;
            break;
        }
    }
    if (!found) {
        task.id = phone.next_task_id++;
        task.package = app.app.package;
        task.activity = app.app.activity;
        task.uid = 10100 + static_cast<int>(std::hash<std::string>{}(app.app.package) % 900);
    }
    Display& d = phone.displays.at(display_id);
    d.tasks.insert(d.tasks.begin(), task);
    focus(phone, display_id);
    changed.notify_all();
    return d.tasks.front();
}

void State::remove_display(PhoneState& phone, int display_id, bool destroy_content) {
    auto it = phone.displays.find(display_id);
    if (it == phone.displays.end() || display_id == 0) return;
    if (!destroy_content) {
        auto& main = phone.displays.at(0).tasks;
        for (auto& t : it->second.tasks)
            if (t.type != "home") main.insert(main.begin(), t);
    }
    phone.displays.erase(it);
    auto& order = phone.display_order;
    order.erase(std::remove(order.begin(), order.end(), display_id), order.end());
    changed.notify_all();
}

void State::drop_tunnels(const std::string& serial) {
    auto gone = [&](auto& list) {
        for (auto it = list.begin(); it != list.end();) {
            if (it->serial == serial) {
                it->listener->stop();
                it = list.erase(it);
            } else {
                ++it;
            }
        }
    };
    gone(forwards);
    gone(reverses);
    changed.notify_all();
}

void State::lose(PhoneState& phone, std::chrono::milliseconds away) {
    ++phone.epoch;
    const auto now = std::chrono::steady_clock::now();
    phone.away_until = now + away;
    phone.retry_until = now + std::chrono::milliseconds(scenario.reconnect_ms);
    drop_tunnels(phone.config.address);
    end_viewer(*this, phone, "phone-lost");
    // A terminal's adb process watches its registration: closing it ends that terminal.
    for (const auto& [path, pty] : ptys)
        if (pty.serial == phone.config.address) ::shutdown(pty.fd, SHUT_RDWR);
    changed.notify_all();
}

void State::expire_offline() {
    const auto now = std::chrono::steady_clock::now();
    for (auto& [serial, phone] : phones) {
        if (phone.retry_until) {
            if (phone.away_until && *phone.away_until <= now && *phone.away_until <= *phone.retry_until) {
                // adb's next attempt finds it: the same transport, nothing of before restored.
                phone.retry_until.reset();
                changed.notify_all();
            } else if (*phone.retry_until <= now) {
                phone.retry_until.reset();
                phone.connected = false;
                phone.transport_id = 0;
                changed.notify_all();
            }
        }
        if (!phone.retry_until && phone.away_until && *phone.away_until <= now) phone.away_until.reset();
    }
}

std::size_t State::record_command(const std::vector<std::string>& args) {
    json::array list;
    for (const auto& a : args) list.emplace_back(a);
    auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch()).count();
    commands.push_back({{"args", list}, {"time_ms", now}, {"exit", nullptr}});
    // Bounded: a bridge polling for hours would otherwise grow it forever.
    if (commands.size() > 12000) {
        commands.erase(commands.begin(), commands.begin() + 2000);
        commands_dropped += 2000;
    }
    changed.notify_all();
    return commands_dropped + commands.size() - 1;
}

void State::record_command_exit(std::size_t index, int status) {
    if (index >= commands_dropped && index - commands_dropped < commands.size())
        commands[index - commands_dropped].as_object()["exit"] = status;
    changed.notify_all();
}

json::object State::dump() const {
    json::object root;
    json::array phone_list;
    for (const auto& [serial, p] : phones) {
        json::object o;
        o["serial"] = serial;
        o["config"] = phone_to_json(p.config);
        o["connected"] = p.connected;
        o["state"] = !p.connected ? "disconnected" : listed(p);
        o["transport_id"] = p.transport_id;
        json::object files;
        for (const auto& [path, f] : p.files) files[path] = {{"size", f.size}, {"source", f.source}};
        o["files"] = files;
        json::array packages;
        for (const auto& [name, inst] : p.packages) {
            json::array paths;
            for (const auto& path : inst.apk_paths) paths.emplace_back(path);
            packages.push_back({{"package", name}, {"label", inst.app.label}, {"paths", paths},
                                {"installed_by_adb", inst.from_install}});
        }
        o["packages"] = packages;
        json::array displays;
        for (int id : p.display_order) {
            const auto& d = p.displays.at(id);
            json::array tasks;
            for (const auto& t : d.tasks)
                tasks.push_back({{"id", t.id}, {"package", t.package}, {"activity", t.activity}, {"type", t.type}});
            displays.push_back({{"id", d.id}, {"width", d.width}, {"height", d.height},
                                {"physical_width", d.physical_width}, {"physical_height", d.physical_height},
                                {"density", d.density},
                                {"virtual", d.is_virtual}, {"user_rotation", d.user_rotation},
                                {"ignore_orientation_request", d.ignore_orientation_request},
                                {"system_decorations", d.system_decorations}, {"power_on", d.power_on},
                                {"owner", d.owner}, {"tasks", tasks}, {"controls", d.controls},
                                {"controls_dropped", d.controls_dropped}, {"typed", d.typed}});
        }
        o["displays"] = displays;
        json::array servers;
        for (const auto& [scid, weak] : p.servers)
            if (!weak.expired()) servers.emplace_back(scid);
        o["servers"] = servers;
        json::object streams;
        for (const auto& [scid, sockets] : p.streams) {
            json::object entry;
            for (const auto& [socket, status] : sockets) entry[socket] = status;
            streams[scid] = entry;
        }
        o["streams"] = streams;
        json::array qr;
        for (const auto& s : p.qr_services) qr.push_back({{"name", s.name}, {"address", s.address}});
        o["qr_pairing_services"] = qr;
        o["intents"] = p.intents;
        o["inputs"] = p.inputs;
        o["viewer"] = viewer_dump(p);
        phone_list.push_back(std::move(o));
    }
    root["phones"] = phone_list;
    json::array fw;
    for (const auto& f : forwards) fw.push_back({{"serial", f.serial}, {"local", f.local}, {"remote", f.remote}});
    root["forwards"] = fw;
    json::array rv;
    for (const auto& r : reverses)
        rv.push_back({{"serial", r.serial}, {"remote", r.remote}, {"local", r.local}, {"phone_side_port", r.listener ? r.listener->port : 0}});
    root["reverses"] = rv;
    root["commands"] = commands;
    root["commands_dropped"] = commands_dropped;
    root["faults"] = faults_to_json(scenario.faults);
    root["idle_fps"] = scenario.idle_fps;
    root["connect_timeout_ms"] = scenario.connect_timeout_ms;
    root["offline_ms"] = scenario.offline_ms;
    root["reconnect_ms"] = scenario.reconnect_ms;
    return root;
}

}  // namespace calvorinth::phonesim
