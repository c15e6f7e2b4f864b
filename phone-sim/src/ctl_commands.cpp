#include "ctl_commands.hpp"

#include "viewer.hpp"

#include <regex>

namespace calvorinth::phonesim {

namespace json = boost::json;

namespace {

const char* const kUsage =
    "usage: phone-sim-ctl COMMAND\n"
    "  dump                               state as JSON\n"
    "  controls SERIAL [DISPLAY]          control messages each display received (JSON)\n"
    "  commands                           every adb command run (JSON)\n"
    "  state SERIAL                       the phone's state as adb get-state names it, or gone, and\n"
    "                                     how many times it was lost; not recorded as a command\n"
    "  set SERIAL KEY JSON                change a phone (KEY: a dotted path of its scenario entry)\n"
    "  set global idle_fps|replay|connect_timeout_ms|offline_ms|reconnect_ms|trace_input|server_version JSON\n"
    "                                     change the simulator\n"
    "  fault command PREFIX hang|delay=MS|flood=BYTES [after] [times=N] [serial=S]\n"
    "                                     after: the command does its work, then waits;\n"
    "                                     flood: BYTES of lines on standard output first\n"
    "  fault stream-break PACKETS         servers drop their sockets after PACKETS video packets (0: off)\n"
    "  fault socket video|audio|control drop|reset|stall N\n"
    "                                     that socket ends, is reset or goes silent (kept open) after N\n"
    "                                     packets (video, audio) or N bytes read (control); 0: at once\n"
    "  fault socket video|audio|control off\n"
    "  fault handshake [byte-delay=MS] [byte=V] [meta-delay=MS] [meta-cut=K] [display-delay=MS]\n"
    "                                     the first socket's byte late or not 0; the device name and\n"
    "                                     codec id late, or the socket closed after K of their bytes;\n"
    "                                     the display made MS after the codec id\n"
    "  fault handshake off\n"
    "  fault wm SUBCOMMAND fail|garble [times=N] [serial=S] [status=N] [text=T]\n"
    "                                     wm SUBCOMMAND refused (\"Error: check logcat for more details.\",\n"
    "                                     255; nothing done) or its output unreadable\n"
    "  fault dump SERVICE fail|garble|cut=K [times=N] [serial=S] [status=N] [text=T]\n"
    "                                     dumpsys SERVICE fails (\"Can't find service: SERVICE\", 1),\n"
    "                                     prints unreadable output, or stops after K bytes with its\n"
    "                                     timeout line\n"
    "  fault wm|dump off\n"
    "  fault server-exit on|off           servers exit at start\n"
    "  fault install TEXT|off             installs fail with \"Failure [TEXT]\"\n"
    "  fault connect SERIAL ok|refused|timeout|unauthorized\n"
    "  fault audio SERIAL ok|disabled|error\n"
    "  fault clear                        remove every fault\n"
    "  lose SERIAL [MS]                   the phone drops off the network for MS (default offline_ms):\n"
    "                                     its commands, servers and forwards end; offline while adb\n"
    "                                     retries (reconnect_ms), a device again once back, else gone\n"
    "  scan-qr IMAGE [SERIAL]             the phone scans the pairing QR code in IMAGE (an SVG or PNG\n"
    "                                     file, or the image's data: address) and advertises it\n"
    "  viewer-input JSON [SERIAL]         the desktop viewer posts JSON to /input as given; prints the\n"
    "                                     HTTP status (SERIAL: the first connected phone)\n"
    "  viewer-stop [SERIAL]               the desktop viewer's Disconnect: release, POST /stop, its end;\n"
    "                                     prints the status of /stop\n";

struct Usage {
    std::string text;
};

json::value parse_value(const std::string& text) {
    try {
        return json::parse(text);
    } catch (...) {
        return json::value(text);  // a bare word is a string
    }
}

void set_path(json::object& root, const std::string& dotted, json::value value) {
    json::object* node = &root;
    std::size_t start = 0;
    while (true) {
        auto dot = dotted.find('.', start);
        std::string key = dotted.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        if (dot == std::string::npos) {
            (*node)[key] = std::move(value);
            return;
        }
        json::value& next = (*node)[key];
        if (!next.is_object()) next = json::object();
        node = &next.as_object();
        start = dot + 1;
    }
}

// A whole non-negative number (milliseconds, counts).
int number(const std::string& text) {
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
        throw Usage{"not a number: " + text + "\n"};
    return std::stoi(text);
}

PhoneState& phone_of(State& state, const std::string& serial) {
    PhoneState* p = state.phone(serial);
    if (!p) throw Usage{"no simulated phone " + serial + "\n"};
    return *p;
}

// Far beyond any command the viewer sends (the host itself cuts bodies at 16 KiB).
constexpr std::size_t kMaxViewerBody = 1 << 20;

// viewer-input and viewer-stop wait for the viewer's request, so they run without the state lock.
int viewer_command(State& state, const std::vector<std::string>& args, Output& out) {
    const bool input = args[0] == "viewer-input";
    const std::size_t fixed = input ? 2 : 1;
    if (args.size() < fixed || args.size() > fixed + 1) throw Usage{kUsage};
    if (input && args[1].size() > kMaxViewerBody) throw Usage{"viewer-input: the body is over 1 MiB\n"};
    std::shared_ptr<Viewer> viewer;
    std::string serial;
    {
        auto lock = state.lock();
        state.expire_offline();
        if (args.size() > fixed) {
            serial = args[fixed];
            viewer = phone_of(state, serial).viewer;
        } else {
            for (auto& [s, p] : state.phones) {
                if (!p.connected || State::offline(p)) continue;
                serial = s;
                viewer = p.viewer;
                break;
            }
            if (serial.empty()) throw Usage{"no connected phone\n"};
        }
    }
    if (!viewer) {
        out.err("phone-sim-ctl: " + args[0] + ": the viewer was never opened on " + serial + "\n");
        return 1;
    }
    ViewerResult r = input ? viewer->input(args[1]) : viewer->disconnect();
    if (r.status) out.out(std::to_string(*r.status) + "\n");
    if (!r.status) {
        out.err("phone-sim-ctl: " + args[0] + " on " + serial + ": " + r.error + "\n");
        return 1;
    }
    return 0;
}

}  // namespace

int run_ctl(State& state, const std::vector<std::string>& args, Output& out) {
    try {
        if (args.empty()) throw Usage{kUsage};
        const std::string& c = args[0];
        if (c == "viewer-input" || c == "viewer-stop") return viewer_command(state, args, out);
        auto lock = state.lock();
        if (c == "dump") {
            state.expire_offline();
            out.out(json::serialize(state.dump()) + "\n");
            return 0;
        }
        if (c == "commands") {
            out.out(json::serialize(state.commands) + "\n");
            return 0;
        }
        // For watchers that are not the phone's users (the ADB daemon): no command log entry,
        // and no command fault applies.
        if (c == "state" && args.size() == 2) {
            PhoneState& p = phone_of(state, args[1]);
            state.expire_offline();
            out.out((p.connected ? State::listed(p) : "gone") + " " + std::to_string(p.epoch.load()) + "\n");
            return 0;
        }
        if (c == "controls" && args.size() >= 2) {
            PhoneState& p = phone_of(state, args[1]);
            json::object result;
            for (const auto& [id, d] : p.displays)
                if (args.size() < 3 || std::to_string(id) == args[2]) result[std::to_string(id)] = d.controls;
            out.out(json::serialize(result) + "\n");
            return 0;
        }
        if (c == "set" && args.size() == 4) {
            json::value value = parse_value(args[3]);
            if (args[1] == "global") {
                auto milliseconds = [&]() {
                    if (!value.is_int64() || value.as_int64() < 0 || value.as_int64() > 600000)
                        throw Usage{args[2] + ": 0-600000 milliseconds\n"};
                    return static_cast<int>(value.as_int64());
                };
                if (args[2] == "idle_fps" && value.is_int64()) state.scenario.idle_fps = static_cast<int>(value.as_int64());
                else if (args[2] == "connect_timeout_ms") state.scenario.connect_timeout_ms = milliseconds();
                else if (args[2] == "offline_ms") state.scenario.offline_ms = milliseconds();
                else if (args[2] == "reconnect_ms") state.scenario.reconnect_ms = milliseconds();
                else if (args[2] == "replay" && value.is_null()) state.scenario.replay.reset();
                else if (args[2] == "replay" && value.is_object()) state.scenario.replay = parse_replay(value.as_object());
                else if (args[2] == "trace_input" && value.is_bool()) state.scenario.trace_input = value.as_bool();
                else if (args[2] == "server_version" && value.is_string())
                    state.scenario.server_version = std::string(value.as_string());
                else throw Usage{"set global: idle_fps INTEGER, replay {fps, packet_bytes, frames}|null, "
                                 "connect_timeout_ms MS, offline_ms MS, reconnect_ms MS, trace_input true|false or "
                                 "server_version TEXT\n"};
                return 0;
            }
            PhoneState& p = phone_of(state, args[1]);
            if (args[2] == "connected") {
                if (!value.is_bool()) throw Usage{"connected must be true or false\n"};
                p.connected = value.as_bool();
                p.retry_until.reset();
                p.away_until.reset();
                if (!p.connected) end_viewer(state, p, "disconnected");
                if (p.connected && !p.transport_id) p.transport_id = state.next_transport_id++;
                state.changed.notify_all();
                return 0;
            }
            json::object entry = phone_to_json(p.config);
            set_path(entry, args[2], std::move(value));
            try {
                PhoneConfig updated = parse_phone(entry, p.config.apps);
                if (updated.address != p.config.address) throw Usage{"the address cannot change\n"};
                bool apps_changed = args[2].rfind("apps", 0) == 0;
                p.config = updated;
                if (apps_changed) {
                    for (auto it = p.packages.begin(); it != p.packages.end();)
                        it = it->second.from_install || it->second.app.system ? std::next(it) : p.packages.erase(it);
                    for (const auto& app : p.config.apps) State::add_installed(p, app, false);
                }
            } catch (const std::runtime_error& e) {
                throw Usage{std::string(e.what()) + "\n"};
            }
            state.changed.notify_all();
            return 0;
        }
        if (c == "fault" && args.size() >= 2) {
            auto& f = state.scenario.faults;
            const std::string& kind = args[1];
            if (kind == "clear") {
                f = Faults{};
                for (auto& [s, p] : state.phones) {
                    p.config.connect = "ok";
                    p.config.audio = "ok";
                }
                return 0;
            }
            if (kind == "command" && args.size() >= 4) {
                CommandFault cf;
                cf.match = args[2];
                for (std::size_t i = 3; i < args.size(); ++i) {
                    const auto& a = args[i];
                    if (a == "hang") cf.hang = true;
                    else if (a == "after") cf.after = true;
                    else if (a.rfind("delay=", 0) == 0) cf.delay_ms = std::stoi(a.substr(6));
                    else if (a.rfind("flood=", 0) == 0) cf.flood_bytes = std::stoll(a.substr(6));
                    else if (a.rfind("times=", 0) == 0) cf.times = std::stoi(a.substr(6));
                    else if (a.rfind("serial=", 0) == 0) cf.serial = a.substr(7);
                    else throw Usage{kUsage};
                }
                f.commands.push_back(cf);
                return 0;
            }
            if (kind == "socket" && args.size() >= 4) {
                const std::string& socket = args[2];
                if (socket != "video" && socket != "audio" && socket != "control") throw Usage{kUsage};
                if (args[3] == "off" && args.size() == 4) {
                    f.sockets.erase(socket);
                    return 0;
                }
                if (args.size() != 5) throw Usage{kUsage};
                json::object entry{{"action", args[3]}, {"after", number(args[4])}};
                f.sockets[socket] = parse_socket_fault(socket, entry);
                state.changed.notify_all();
                return 0;
            }
            if (kind == "handshake" && args.size() >= 3) {
                if (args[2] == "off" && args.size() == 3) {
                    f.handshake = HandshakeFaults{};
                    return 0;
                }
                HandshakeFaults h = f.handshake;
                for (std::size_t i = 2; i < args.size(); ++i) {
                    const auto eq = args[i].find('=');
                    const std::string key = args[i].substr(0, eq);
                    if (eq == std::string::npos) throw Usage{kUsage};
                    const int v = number(args[i].substr(eq + 1));
                    if (key == "byte-delay") h.byte_delay_ms = v;
                    else if (key == "byte" && v <= 255) h.byte = v;
                    else if (key == "meta-delay") h.meta_delay_ms = v;
                    else if (key == "meta-cut") h.meta_cut = v;
                    else if (key == "display-delay") h.display_delay_ms = v;
                    else throw Usage{kUsage};
                }
                f.handshake = h;
                return 0;
            }
            if ((kind == "wm" || kind == "dump") && args.size() >= 3) {
                const std::string tool = kind == "wm" ? "wm" : "dumpsys";
                if (args[2] == "off" && args.size() == 3) {
                    std::erase_if(f.tools, [&](const ToolFault& t) { return t.tool == tool; });
                    return 0;
                }
                if (args.size() < 4) throw Usage{kUsage};
                json::object entry{{"tool", tool}, {"match", args[2]}};
                const std::string& mode = args[3];
                if (mode.rfind("cut=", 0) == 0) {
                    entry["mode"] = "cut";
                    entry["bytes"] = number(mode.substr(4));
                } else {
                    entry["mode"] = mode;
                }
                for (std::size_t i = 4; i < args.size(); ++i) {
                    const auto& a = args[i];
                    if (a.rfind("times=", 0) == 0) entry["times"] = number(a.substr(6));
                    else if (a.rfind("serial=", 0) == 0) entry["serial"] = a.substr(7);
                    else if (a.rfind("status=", 0) == 0) entry["status"] = number(a.substr(7));
                    else if (a.rfind("text=", 0) == 0) entry["text"] = a.substr(5);
                    else throw Usage{kUsage};
                }
                f.tools.push_back(parse_tool_fault(entry));
                return 0;
            }
            if (kind == "stream-break" && args.size() == 3) {
                f.stream_break_after = std::stoi(args[2]);
                return 0;
            }
            if (kind == "server-exit" && args.size() == 3) {
                f.server_exit_at_start = args[2] == "on";
                return 0;
            }
            if (kind == "install" && args.size() == 3) {
                f.install_failure = args[2] == "off" ? "" : args[2];
                return 0;
            }
            if (kind == "connect" && args.size() == 4) {
                phone_of(state, args[2]).config.connect = args[3];
                return 0;
            }
            if (kind == "audio" && args.size() == 4) {
                phone_of(state, args[2]).config.audio = args[3];
                return 0;
            }
            throw Usage{kUsage};
        }
        if (c == "lose" && (args.size() == 2 || args.size() == 3)) {
            PhoneState& p = phone_of(state, args[1]);
            state.expire_offline();
            if (!p.connected || State::offline(p)) throw Usage{"phone " + args[1] + " is not connected\n"};
            const int away = args.size() == 3 ? number(args[2]) : state.scenario.offline_ms;
            state.lose(p, std::chrono::milliseconds(away));
            return 0;
        }
        if (c == "scan-qr" && args.size() >= 2) {
            static const std::regex qr("WIFI:T:ADB;S:([^;]+);P:([^;]+);;");
            std::smatch m;
            if (!std::regex_match(args[1], m, qr)) throw Usage{"not an ADB pairing QR text: " + args[1] + "\n"};
            PhoneState* phone = nullptr;
            // By default the first wireless phone that still needs pairing, else the first one.
            if (args.size() >= 3) phone = &phone_of(state, args[2]);
            else
                for (auto& [s, p] : state.phones)
                    if (p.config.transport == "wifi" && (!phone || (phone->config.paired && !p.config.paired))) phone = &p;
            if (!phone) throw Usage{"no wireless phone to scan with\n"};
            std::string address = phone->config.pairing_address;
            if (address.empty()) address = phone->config.address.substr(0, phone->config.address.rfind(':')) + ":37000";
            // Scanning the same code again changes nothing.
            std::erase_if(phone->qr_services, [&](const PairingService& q) { return q.name == m[1].str(); });
            phone->qr_services.push_back({m[1].str(), address, m[2].str()});
            state.changed.notify_all();
            out.out(address + "\n");
            return 0;
        }
        throw Usage{kUsage};
    } catch (const Usage& u) {
        out.err(u.text);
        return 2;
    } catch (const std::exception& e) {
        out.err(std::string("phone-sim-ctl: ") + e.what() + "\n");
        return 2;
    }
}

}  // namespace calvorinth::phonesim
