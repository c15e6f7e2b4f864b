#include "phone_tools.hpp"

#include "app_process.hpp"
#include "viewer.hpp"

#include "common/sha256.hpp"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <cstdio>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace calvorinth::phonesim {

namespace json = boost::json;

namespace {

// `cmd`-style failures (-1) end the process with 255.
constexpr int kCmdFailure = 255;

std::string hash_hex(std::uint64_t seed) {
    std::uint64_t h = seed * 0x9E3779B97F4A7C15ull;
    h ^= h >> 31;
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%07llx", static_cast<unsigned long long>(h & 0xfffffff));
    return buffer;
}

std::string component(const Task& t) {
    return t.package + "/" + t.activity;
}

std::string activity_record(const Task& t) {
    return "ActivityRecord{" + hash_hex(static_cast<std::uint64_t>(t.id) * 7 + 1) + " u0 " + component(t) + " t" +
           std::to_string(t.id) + "}";
}

std::string task_line(const Task& t, bool visible) {
    std::string v = visible ? "true" : "false";
    return "Task{" + hash_hex(static_cast<std::uint64_t>(t.id)) + " #" + std::to_string(t.id) + " type=" + t.type +
           " A=" + std::to_string(t.uid) + ":" + t.package + " U=0 visible=" + v + " visibleRequested=" + v +
           " mode=fullscreen translucent=false sz=1}";
}

std::optional<int> parse_int(const std::string& s) {
    if (s.empty()) return std::nullopt;
    std::size_t used = 0;
    try {
        int v = std::stoi(s, &used);
        if (used != s.size()) return std::nullopt;
        return v;
    } catch (...) {
        return std::nullopt;
    }
}

bool android_at_least(const PhoneConfig& p, int sdk) { return p.sdk >= sdk; }

// --- wm -------------------------------------------------------------------------------------

int wm(State& state, PhoneState& phone, std::vector<std::string> args, Output& out) {
    if (args.empty()) {
        out.out("Window manager (window) commands:\n  help\n      Print this help text.\n");
        return 0;
    }
    std::string command = args[0];
    args.erase(args.begin());
    std::size_t next = 0;
    auto arg = [&]() -> std::optional<std::string> {
        if (next < args.size()) return args[next++];
        return std::nullopt;
    };
    auto bad_number = [&](const std::string& text) {
        out.err("Error: bad number java.lang.NumberFormatException: For input string: \"" + text + "\"\n");
        return kCmdFailure;
    };
    // Reads the ID that follows "-d" into `display_id`; a failure status when it is missing or
    // not a number.
    auto read_display_id = [&](int& display_id) -> std::optional<int> {
        auto id_text = arg();
        if (!id_text) {
            out.err("Error: Argument expected after \"-d\"\n");
            return kCmdFailure;
        }
        auto id = parse_int(*id_text);
        if (!id) return bad_number(*id_text);
        display_id = *id;
        return std::nullopt;
    };

    if (command == "density") {
        auto density_text = arg();
        int display_id = 0;
        // The display option may come first or after the value.
        std::optional<std::string> option = (density_text && *density_text == "-d") ? density_text : arg();
        if (option && *option == "-d") {
            if (auto failed = read_display_id(display_id)) return *failed;
        }
        Display* d = state.display(phone, display_id);
        if (!density_text || *density_text == "-d") {
            if (!d) {
                out.out("Physical density: -1\n");
                return 0;
            }
            out.out("Physical density: " + std::to_string(d->physical_density) + "\n");
            if (d->density != d->physical_density) out.out("Override density: " + std::to_string(d->density) + "\n");
            return 0;
        }
        int density = -1;
        if (*density_text != "reset") {
            auto v = parse_int(*density_text);
            if (!v) return bad_number(*density_text);
            if (*v < 72) { out.err("Error: density must be >= 72\n"); return kCmdFailure; }
            density = *v;
        }
        if (d) {
            int value = density < 0 ? d->physical_density : density;
            if (value != d->density) {
                d->density = value;
                state.changed.notify_all();
            }
        }
        return 0;
    }
    if (command == "size") {
        // wm size [WxH|reset] [-d ID]; the display option may come first.
        int display_id = 0;
        std::optional<std::string> value;
        while (auto a = arg()) {
            if (*a != "-d") {
                value = *a;
                continue;
            }
            if (auto failed = read_display_id(display_id)) return *failed;
        }
        Display* d = state.display(phone, display_id);
        if (!value) {
            if (!d) { out.out("Physical size: -1x-1\n"); return 0; }
            out.out("Physical size: " + std::to_string(d->physical_width) + "x" + std::to_string(d->physical_height) + "\n");
            if (d->width != d->physical_width || d->height != d->physical_height)
                out.out("Override size: " + std::to_string(d->width) + "x" + std::to_string(d->height) + "\n");
            return 0;
        }
        int w = -1, h = -1;
        if (*value != "reset") {
            auto x = value->find('x');
            if (x == std::string::npos || x == 0 || x + 1 >= value->size()) {
                out.err("Error: bad size " + *value + "\n");
                return kCmdFailure;
            }
            auto wv = parse_int(value->substr(0, x)), hv = parse_int(value->substr(x + 1));
            if (!wv || !hv || *wv <= 0 || *hv <= 0) return bad_number(!wv || *wv <= 0 ? value->substr(0, x) : value->substr(x + 1));
            w = *wv;
            h = *hv;
        }
        if (d) {
            d->width = w > 0 ? w : d->physical_width;
            d->height = h > 0 ? h : d->physical_height;
            state.changed.notify_all();
        }
        return 0;
    }
    if (command == "user-rotation") {
        int display_id = 0;
        auto a = arg();
        if (a && *a == "-d") {
            if (auto failed = read_display_id(display_id)) return *failed;
            a = arg();
        }
        Display* d = state.display(phone, display_id);
        if (!a) {
            if (!d) { out.err("Error: check logcat for more details.\n"); return kCmdFailure; }
            out.out(d->user_rotation + "\n");
            return 0;
        }
        if (*a == "free") {
            if (d) d->user_rotation = "free";
            return 0;
        }
        if (*a != "lock") { out.err("Error: argument needs to be either -d, free or lock.\n"); return kCmdFailure; }
        auto r = arg();
        int rotation = 0;
        if (r) {
            auto v = parse_int(*r);
            if (!v || *v < 0 || *v > 3) {
                out.err("Error: Rotation value must be one of 0, 1, 2, 3\n");
                return kCmdFailure;
            }
            rotation = *v;
        }
        if (d) d->user_rotation = "lock " + std::to_string(rotation);
        return 0;
    }
    if (command == "get-ignore-orientation-request") {
        int display_id = 0;
        auto a = arg();
        if (a && *a == "-d") {
            auto id_text = arg();
            auto id = id_text ? parse_int(*id_text) : std::nullopt;
            if (!id) return bad_number(id_text.value_or(""));
            display_id = *id;
        }
        Display* d = state.display(phone, display_id);
        bool value = d && d->ignore_orientation_request;
        out.out(std::string("ignoreOrientationRequest ") + (value ? "true" : "false") + " for displayId=" +
                std::to_string(display_id) + "\n");
        return 0;
    }
    if (command == "set-ignore-orientation-request") {
        int display_id = 0;
        auto a = arg();
        if (a && *a == "-d") {
            auto id_text = arg();
            auto id = id_text ? parse_int(*id_text) : std::nullopt;
            if (!id) return bad_number(id_text.value_or(""));
            display_id = *id;
            a = arg();
        }
        if (!a) { out.err("Error: Argument expected after \"set-ignore-orientation-request\"\n"); return kCmdFailure; }
        bool value;
        if (*a == "true" || *a == "1") value = true;
        else if (*a == "false" || *a == "0") value = false;
        else {
            out.err("Error: expecting true, 1, false, 0, but we get " + *a + "\n");
            return kCmdFailure;
        }
        if (Display* d = state.display(phone, display_id)) d->ignore_orientation_request = value;
        return 0;
    }
    out.err("Unknown command: " + command + "\n");
    return kCmdFailure;
}

// --- am -------------------------------------------------------------------------------------

int am(State& state, PhoneState& phone, std::vector<std::string> args, Output& out) {
    if (args.empty()) {
        out.out("Activity manager (activity) commands:\n  help\n      Print this help text.\n");
        return 0;
    }
    std::string command = args[0];
    if (command == "kill") {
        // Only background processes die; a visible app keeps running.
        std::string package;
        for (std::size_t i = 1; i < args.size(); ++i) {
            if (args[i] == "--user") { ++i; continue; }
            package = args[i];
        }
        if (package.empty()) { out.err("Error: no package specified\n"); return kCmdFailure; }
        phone.inputs.push_back({{"command", "am kill"}, {"package", package}});
        return 0;
    }
    if (command == "force-stop") {
        std::string package = args.size() > 1 ? args.back() : "";
        if (package == kViewerPackage) end_viewer(state, phone, "force-stopped");
        for (auto& [id, d] : phone.displays)
            d.tasks.erase(std::remove_if(d.tasks.begin(), d.tasks.end(),
                                         [&](const Task& t) { return t.package == package && t.type != "home"; }),
                          d.tasks.end());
        state.changed.notify_all();
        return 0;
    }
    if (command == "start" || command == "start-activity") {
        std::string cmp;
        int display_id = 0;
        json::object extras;
        for (std::size_t i = 1; i < args.size(); ++i) {
            const auto& a = args[i];
            if (a == "-n" && i + 1 < args.size()) cmp = args[++i];
            else if ((a == "--es" || a == "--ei" || a == "--ez" || a == "--el") && i + 2 < args.size()) {
                extras[args[i + 1]] = args[i + 2];
                i += 2;
            } else if (a == "--display" && i + 1 < args.size()) {
                display_id = parse_int(args[++i]).value_or(0);
            } else if (a == "--user" && i + 1 < args.size()) {
                ++i;
            }
        }
        int error_status = android_at_least(phone.config, 34) ? 1 : 0;
        std::string extras_note = extras.empty() ? "" : " (has extras)";
        if (cmp.empty()) {
            out.out("Starting: Intent {" + extras_note + " }\n");
            out.err("Error: Activity not started, unable to resolve Intent {" + extras_note +
                    " flg=0x10000000 }\n");
            return error_status;
        }
        out.out("Starting: Intent { cmp=" + cmp + extras_note + " }\n");
        auto slash = cmp.find('/');
        std::string package = cmp.substr(0, slash);
        std::string activity = slash == std::string::npos ? "" : cmp.substr(slash + 1);
        std::string full = activity.rfind('.', 0) == 0 ? package + activity : activity;
        auto it = phone.packages.find(package);
        bool known = it != phone.packages.end() && it->second.app.launchable &&
                     (activity == it->second.app.activity || full == package + it->second.app.activity);
        if (!known) {
            out.err("Error type 3\nError: Activity class {" + package + "/" + full + "} does not exist.\n");
            return error_status;
        }
        if (!state.display(phone, display_id)) {
            out.err("Error: Activity not started, display " + std::to_string(display_id) + " does not exist.\n");
            return error_status;
        }
        state.start_task(phone, display_id, it->second);
        phone.intents.push_back({{"component", cmp}, {"display", display_id}, {"extras", extras}});
        if (package == kViewerPackage) {
            auto extra = [&](const char* key) {
                auto e = extras.find(key);
                return e != extras.end() && e->value().is_string() ? std::string(e->value().as_string()) : std::string();
            };
            open_viewer(state, phone, extra("session"), extra("language"));
        }
        return 0;
    }
    out.err("Unknown command: " + command + "\n");
    return kCmdFailure;
}

// --- pm / cmd package ------------------------------------------------------------------------

int pm(State& state, PhoneState& phone, std::vector<std::string> args, Output& out) {
    if (args.empty()) {
        out.out("Package manager (package) commands:\n  help\n      Print this help text.\n");
        return 0;
    }
    const std::string command = args[0];
    if (command == "path") {
        std::string package;
        for (std::size_t i = 1; i < args.size(); ++i) {
            if (args[i] == "--user") { ++i; continue; }
            package = args[i];
        }
        auto it = phone.packages.find(package);
        if (it == phone.packages.end()) return 1;
        out.out(pm_path_text(it->second));
        return 0;
    }
    if (command == "list" && args.size() >= 2 && args[1] == "packages") {
        bool with_path = false, third_party = false, system_only = false;
        std::string filter;
        static const std::vector<std::string> flags = {"-d", "-e", "-a", "-i", "-l", "-U", "-u",
                                                       "--show-versioncode", "--apex-only"};
        for (std::size_t i = 2; i < args.size(); ++i) {
            if (args[i] == "-f") with_path = true;
            else if (args[i] == "-3") third_party = true;
            else if (args[i] == "-s") system_only = true;
            else if (args[i] == "--user" || args[i] == "--uid") ++i;
            else if (std::find(flags.begin(), flags.end(), args[i]) != flags.end()) continue;
            else if (args[i].size() > 1 && args[i][0] == '-') {
                out.out("Error: Unknown option: " + args[i] + "\n");
                return kCmdFailure;
            } else {
                filter = args[i];
            }
        }
        std::string text;
        for (const auto& [name, inst] : phone.packages) {
            if (third_party && inst.app.system) continue;
            if (system_only && !inst.app.system) continue;
            if (!filter.empty() && name.find(filter) == std::string::npos) continue;
            text += "package:" + (with_path ? inst.apk_paths.front() + "=" : std::string()) + name + "\n";
        }
        out.out(text);
        return 0;
    }
    if (command == "uninstall") {
        std::string package;
        for (std::size_t i = 1; i < args.size(); ++i) {
            if (args[i] == "--user" || args[i] == "--versionCode") { ++i; continue; }
            if (args[i] == "-k") continue;
            if (package.empty() && args[i].size() > 1 && args[i][0] == '-') {
                out.out("Error: Unknown option: " + args[i] + "\n");
                return 1;
            }
            package = args[i];
        }
        auto it = phone.packages.find(package);
        if (it == phone.packages.end() || it->second.app.system) {
            out.out("Failure [DELETE_FAILED_INTERNAL_ERROR]\n");
            return 1;
        }
        phone.packages.erase(it);
        if (package == kViewerPackage) end_viewer(state, phone, "uninstalled");
        for (auto& [id, d] : phone.displays)
            d.tasks.erase(std::remove_if(d.tasks.begin(), d.tasks.end(),
                                         [&](const Task& t) { return t.package == package; }),
                          d.tasks.end());
        state.changed.notify_all();
        out.out("Success\n");
        return 0;
    }
    out.err("Unknown command: " + command + "\n");
    return kCmdFailure;
}

int dumpsys(PhoneState& phone, const std::vector<std::string>& args, Output& out) {
    if (args.empty()) {
        out.out("Currently running services:\n  activity\n  battery\n  window\n");
        return 0;
    }
    if (args[0] == "battery") {
        out.out(battery_dump(phone.config));
        return 0;
    }
    if (args[0] == "activity") {
        if (args.size() == 1 || args[1] == "activities" || args[1] == "a") {
            out.out(activity_dump(phone));
            return 0;
        }
        out.out("Bad activity command, or no activities match: " + args[1] + "\n");
        return 0;
    }
    out.err("Can't find service: " + args[0] + "\n");
    return 0;
}

// The injected fault for this call of `tool` (wm or dumpsys) whose first argument is `args[0]`,
// used up by one; none when nothing matches.
std::optional<ToolFault> take_tool_fault(State& state, const PhoneState& phone, const std::string& tool,
                                         const std::vector<std::string>& args) {
    if (args.empty()) return std::nullopt;
    for (auto& f : state.scenario.faults.tools) {
        if (f.times == 0 || f.tool != tool || f.match != args[0]) continue;
        if (!f.serial.empty() && f.serial != phone.config.address) continue;
        if (f.times > 0) --f.times;
        return f;
    }
    return std::nullopt;
}

// Runs a wm or dumpsys call through the fault injected for it, if any.
template <typename Run>
int faulted(State& state, const PhoneState& phone, const std::string& tool, const std::vector<std::string>& args,
            Output& out, Run run) {
    auto fault = take_tool_fault(state, phone, tool, args);
    if (!fault) return run(out);
    if (fault->mode == "fail") {
        // Refused: nothing is done. wm's own refusal of a display command, or dumpsys without
        // its service (system_server restarting).
        std::string text = !fault->text.empty() ? fault->text
                           : tool == "wm"       ? "Error: check logcat for more details."
                                                : "Can't find service: " + args[0];
        if (text.back() != '\n') text += '\n';
        out.err(text);
        return fault->status ? fault->status : (tool == "wm" ? kCmdFailure : 1);
    }
    StringOutput real;
    const int status = run(real);
    if (fault->mode == "garble") {
        out.out(garbled(real.stdout_text));
        out.err(garbled(real.stderr_text));
        return status;
    }
    // dumpsys stopped waiting for the service: what came so far, then its timeout line, status 0.
    out.out(real.stdout_text.substr(0, static_cast<std::size_t>(fault->bytes)) + "\n*** SERVICE '" + args[0] +
            "' DUMP TIMEOUT (10000ms) EXPIRED ***\n\n");
    return 0;
}

int stty_path(State& state, const std::string& serial, const std::vector<std::string>& args, Output& out) {
    // stty -F PATH [cols C] [rows R]: only the terminals of this phone's own shells exist.
    if (args.size() < 3) {
        out.err("stty: Need 1 argument\n");
        return 1;
    }
    const std::string& path = args[2];
    auto it = state.ptys.find(path);
    if (it == state.ptys.end() || it->second.serial != serial) {
        out.err("stty: " + path + ": No such file or directory\n");
        return 1;
    }
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        out.err("stty: " + path + ": No such file or directory\n");
        return 1;
    }
    winsize ws{};
    ::ioctl(fd, TIOCGWINSZ, &ws);
    for (std::size_t i = 3; i + 1 < args.size(); i += 2) {
        auto v = parse_int(args[i + 1]);
        if (!v || *v < 0 || *v > 65535) {
            out.err("stty: bad " + args[i] + " '" + args[i + 1] + "'\n");
            ::close(fd);
            return 1;
        }
        if (args[i] == "cols" || args[i] == "columns") ws.ws_col = static_cast<unsigned short>(*v);
        else if (args[i] == "rows") ws.ws_row = static_cast<unsigned short>(*v);
        else {
            out.err("stty: unknown option '" + args[i] + "'\n");
            ::close(fd);
            return 1;
        }
    }
    ::ioctl(fd, TIOCSWINSZ, &ws);
    ::close(fd);
    return 0;
}

int input_tool(State& state, PhoneState& phone, const std::vector<std::string>& args, Output& out) {
    if (args.size() < 2) {
        out.err("Error: Unknown command: " + (args.empty() ? std::string() : args[0]) + "\n");
        return kCmdFailure;
    }
    json::array rest;
    for (std::size_t i = 1; i < args.size(); ++i) rest.emplace_back(args[i]);
    phone.inputs.push_back({{"command", "input " + args[0]}, {"args", rest}});
    if (args[0] == "keyevent") {
        std::string key = args[1];
        auto& tasks = phone.displays.at(0).tasks;
        if ((key == "4" || key == "KEYCODE_BACK") && !tasks.empty() && tasks.front().type != "home") {
            tasks.erase(tasks.begin());
        } else if (key == "3" || key == "KEYCODE_HOME") {
            auto home = std::find_if(tasks.begin(), tasks.end(), [](const Task& t) { return t.type == "home"; });
            if (home != tasks.end()) std::rotate(tasks.begin(), home, home + 1);
        }
        state.changed.notify_all();
    }
    return 0;
}

int ls(PhoneState& phone, const std::vector<std::string>& args, Output& out) {
    bool long_form = false;
    std::vector<std::string> paths;
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i].rfind("-", 0) == 0) long_form = long_form || args[i].find('l') != std::string::npos;
        else paths.push_back(args[i]);
    }
    if (paths.empty()) paths.push_back("/");
    int status = 0;
    for (auto path : paths) {
        if (path.size() > 1 && path.back() == '/') path.pop_back();
        std::vector<std::pair<std::string, std::uint64_t>> entries;
        if (path == "/") {
            for (const char* n : {"acct", "apex", "bin", "cache", "config", "d", "data", "dev", "etc", "mnt", "odm",
                                  "proc", "product", "sdcard", "storage", "sys", "system", "vendor"})
                entries.emplace_back(n, 4096);
        } else if (path == "/data/local/tmp" || path == "/sdcard" || path == "/sdcard/Download") {
            for (const auto& [file, info] : phone.files) {
                auto slash = file.rfind('/');
                if (file.substr(0, slash) == path) entries.emplace_back(file.substr(slash + 1), info.size);
            }
        } else if (auto it = phone.files.find(path); it != phone.files.end()) {
            entries.emplace_back(path, it->second.size);
        } else {
            out.err("ls: " + path + ": No such file or directory\n");
            status = 1;
            continue;
        }
        for (const auto& [name, size] : entries) {
            if (long_form) {
                char line[400];
                std::snprintf(line, sizeof line, "-rw-rw-rw- 1 shell shell %8llu 2026-01-01 00:00 %s\n",
                              static_cast<unsigned long long>(size), name.c_str());
                out.out(line);
            } else {
                out.out(name + "\n");
            }
        }
    }
    return status;
}

// toybox's sha256sum of installed APK files; any other path does not exist here.
int sha256sum(const PhoneState& phone, const std::vector<std::string>& args, Output& out) {
    int status = 0;
    for (const auto& path : args) {
        std::string digest;
        for (const auto& [name, inst] : phone.packages)
            for (std::size_t i = 0; i < inst.apk_paths.size(); ++i)
                if (inst.apk_paths[i] == path) digest = i == 0 ? inst.base_sha256 : sha256_hex("split " + path);
        if (digest.empty()) {
            out.err("sha256sum: " + path + ": No such file or directory\n");
            status = 1;
            continue;
        }
        out.out(digest + "  " + path + "\n");
    }
    return status;
}

}  // namespace

std::string pm_option_exception(const std::string& command, const std::string& option) {
    const std::string runner = command == "install-create" ? "runInstallCreate(PackageManagerShellCommand.java:1738)"
                                                           : "runInstall(PackageManagerShellCommand.java:1593)";
    return "Exception occurred while executing '" + command + "':\n"
           "java.lang.IllegalArgumentException: Unknown option " + option + "\n"
           "\tat com.android.server.pm.PackageManagerShellCommand.makeInstallParams(PackageManagerShellCommand.java:3612)\n"
           "\tat com.android.server.pm.PackageManagerShellCommand." + runner + "\n"
           "\tat com.android.server.pm.PackageManagerShellCommand.onCommand(PackageManagerShellCommand.java:227)\n"
           "\tat com.android.modules.utils.BasicShellCommandHandler.exec(BasicShellCommandHandler.java:97)\n"
           "\tat android.os.ShellCommand.exec(ShellCommand.java:38)\n"
           "\tat android.os.Binder.shellCommand(Binder.java:1092)\n"
           "\tat android.os.Binder.onTransact(Binder.java:912)\n";
}

std::string garbled(std::string_view text) {
    std::string out(text);
    for (auto& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>('a' + (c - 'a' + 13) % 26);
        else if (c >= 'A' && c <= 'Z') c = static_cast<char>('A' + (c - 'A' + 13) % 26);
        else if (c >= '0' && c <= '9') c = static_cast<char>('0' + (c - '0' + 5) % 10);
        else if (c == '#' || c == ':' || c == '=' || c == '{' || c == '}') c = '?';
    }
    return out;
}

std::string pm_path_text(const Installed& app) {
    std::string text;
    for (const auto& p : app.apk_paths) text += "package:" + p + "\n";
    return text;
}

std::string system_property(const PhoneConfig& p, const std::string& key) {
    if (key == "ro.product.model") return p.model;
    if (key == "ro.product.manufacturer") return p.manufacturer;
    if (key == "ro.product.brand") return p.brand;
    if (key == "ro.product.device") return p.device;
    if (key == "ro.product.name") return p.product;
    if (key == "ro.build.version.release") return p.android;
    if (key == "ro.build.version.sdk") return std::to_string(p.sdk);
    if (key == "ro.serialno") return p.guid;
    if (key == "ro.product.cpu.abi") return "arm64-v8a";
    if (key == "ro.sf.lcd_density") return std::to_string(p.density);
    if (key == "ro.kernel.qemu") return "";
    if (key == "persist.sys.locale") return "en-US";
    if (key == "ro.boot.simulated") return "phone-sim";
    if (key == "service.adb.tls.port") {
        auto colon = p.address.rfind(':');
        return colon == std::string::npos ? "" : p.address.substr(colon + 1);
    }
    return "";
}

std::string battery_dump(const PhoneConfig& p) {
    const auto& b = p.battery;
    auto flag = [](bool v) { return v ? "true" : "false"; };
    bool modern = p.sdk >= 33;  // Android 13 added the dock line and the charging state/policy
    std::string t = "Current Battery Service state:\n";
    t += std::string("  AC powered: ") + flag(b.ac) + "\n";
    t += std::string("  USB powered: ") + flag(b.usb) + "\n";
    t += std::string("  Wireless powered: ") + flag(b.wireless) + "\n";
    if (modern) t += std::string("  Dock powered: false\n");
    t += "  Max charging current: " + std::string(b.usb || b.ac ? "500000" : "0") + "\n";
    t += "  Max charging voltage: " + std::string(b.usb || b.ac ? "5000000" : "0") + "\n";
    t += "  Charge counter: " + std::to_string(b.level * 38470) + "\n";
    t += "  status: " + std::to_string(b.status) + "\n";
    t += "  health: 2\n";
    t += "  present: true\n";
    t += "  level: " + std::to_string(b.level) + "\n";
    t += "  scale: " + std::to_string(b.scale) + "\n";
    t += "  voltage: " + std::to_string(b.voltage) + "\n";
    t += "  temperature: " + std::to_string(b.temperature) + "\n";
    t += "  technology: Li-ion\n";
    if (modern) t += "  Charging state: 1\n  Charging policy: 1\n";
    return t;
}

std::string activity_dump(const PhoneState& phone) {
    std::string t = "ACTIVITY MANAGER ACTIVITIES (dumpsys activity activities)\n";
    const Task* focused = nullptr;
    for (int id : phone.display_order) {
        const Display& d = phone.displays.at(id);
        t += "Display #" + std::to_string(id) + " (activities from top to bottom):\n";
        for (std::size_t i = 0; i < d.tasks.size(); ++i) {
            const Task& task = d.tasks[i];
            bool top = i == 0;
            t += "  * " + task_line(task, top) + "\n";
            t += "    mLastPausedActivity: " + activity_record(task) + "\n";
            t += "    isSleeping=false\n";
            if (top) t += "    topResumedActivity=" + activity_record(task) + "\n";
            t += "    * Hist  #0: " + activity_record(task) + "\n";
            t += "      packageName=" + task.package + " processName=" + task.package + "\n";
            t += "      launchedFromUid=2000 launchedFromPackage=null launchedFromFeature=null userId=0\n";
            t += "      mActivityType=" + task.type + "\n";
            t += std::string("      state=") + (top ? "RESUMED" : "STOPPED") + "\n";
            t += "\n";
        }
        if (!d.tasks.empty()) {
            t += "  Resumed activities in task display areas (from top to bottom):\n";
            t += "    Resumed: " + activity_record(d.tasks.front()) + "\n";
            if (!focused) focused = &d.tasks.front();
        }
        t += "\n";
    }
    if (focused) t += "  ResumedActivity: " + activity_record(*focused) + "\n\n";
    t += "ActivityTaskSupervisor state:\n";
    if (focused) t += "  topDisplayFocusedRootTask=" + task_line(*focused, true) + "\n";
    t += "  mCurTaskIdForUser={0=" + std::to_string(phone.next_task_id - 1) + "}\n";
    t += "  mUserRootTaskInFront={}\n";
    return t;
}

int run_phone_tool(State& state, const std::string& serial, const std::vector<std::string>& argv,
                   const Environment& env, Output& out, std::string_view) {
    if (argv.empty()) return 0;
    std::string name = argv[0];
    if (auto slash = name.rfind('/'); slash != std::string::npos &&
                                      (name.rfind("/system/bin/", 0) == 0 || name.rfind("/bin/", 0) == 0))
        name = name.substr(slash + 1);
    std::vector<std::string> args(argv.begin() + 1, argv.end());

    if (name == "app_process") {
        // app_process [vm options] <base dir> <class> [args]
        std::size_t i = 0;
        while (i < args.size() && args[i].rfind("-", 0) == 0) ++i;
        if (i + 1 >= args.size()) {
            out.err("Usage: app_process [java-options] cmd-dir start-class-name [options]\n");
            return 1;
        }
        std::string cls = args[i + 1];
        std::vector<std::string> rest(args.begin() + static_cast<long>(i) + 2, args.end());
        auto cp = env.find("CLASSPATH");
        std::vector<std::string> classpath;
        if (cp != env.end()) {
            std::size_t start = 0;
            while (start <= cp->second.size()) {
                auto end = cp->second.find(':', start);
                if (end == std::string::npos) end = cp->second.size();
                if (end > start) classpath.push_back(cp->second.substr(start, end - start));
                start = end + 1;
            }
        }
        std::string dex_list;
        bool server_loaded = false, icons_loaded = false;
        {
            auto lock = state.lock();
            PhoneState* phone = state.phone(serial);
            for (const auto& entry : classpath) {
                if (!phone || !phone->files.count(entry)) continue;
                if (!dex_list.empty()) dex_list += ", ";
                dex_list += "zip file \"" + entry + "\"";
                if (entry == kServerJar) server_loaded = true;
                if (entry == kIconsJar) icons_loaded = true;
            }
        }
        if (cls == kServerClass && server_loaded) return run_scrcpy_server(state, serial, rest, out);
        if (cls == kIconsClass && icons_loaded) return run_phone_icons(state, serial, rest, out);
        out.err("java.lang.ClassNotFoundException: Didn't find class \"" + cls + "\" on path: DexPathList[[" +
                dex_list + "],nativeLibraryDirectories=[/system/lib64, /system_ext/lib64]]\n"
                "\tat dalvik.system.BaseDexClassLoader.findClass(BaseDexClassLoader.java:259)\n"
                "\tat java.lang.ClassLoader.loadClass(ClassLoader.java:637)\n"
                "\tat java.lang.ClassLoader.loadClass(ClassLoader.java:573)\n"
                "Aborted \n");
        return 134;
    }

    auto lock = state.lock();
    PhoneState* phone = state.phone(serial);
    if (!phone) return -1;
    auto run_dumpsys = [&](Output& o) { return dumpsys(*phone, args, o); };
    auto run_wm = [&](const std::vector<std::string>& a) {
        return faulted(state, *phone, "wm", a, out, [&](Output& o) { return wm(state, *phone, a, o); });
    };
    if (name == "dumpsys") return faulted(state, *phone, "dumpsys", args, out, run_dumpsys);
    if (name == "wm") return run_wm(args);
    if (name == "am") return am(state, *phone, args, out);
    if (name == "pm") return pm(state, *phone, args, out);
    if (name == "cmd") {
        if (args.empty()) { out.err("cmd: No service specified; use -l to list all running services. Use -w to start and wait for a service.\n"); return kCmdFailure; }
        std::string service = args[0];
        args.erase(args.begin());
        if (service == "package") return pm(state, *phone, args, out);
        if (service == "window") return run_wm(args);
        if (service == "activity") return am(state, *phone, args, out);
        out.err("cmd: Can't find service: " + service + "\n");
        return 20;
    }
    if (name == "sha256sum") return sha256sum(*phone, args, out);
    if (name == "stty") return stty_path(state, serial, argv, out);
    if (name == "getprop") {
        if (!args.empty()) {
            out.out(system_property(phone->config, args[0]) + "\n");
            return 0;
        }
        for (const char* key : {"persist.sys.locale", "ro.boot.simulated", "ro.build.version.release",
                                "ro.build.version.sdk", "ro.product.brand", "ro.product.cpu.abi",
                                "ro.product.device", "ro.product.manufacturer", "ro.product.model",
                                "ro.product.name", "ro.serialno", "ro.sf.lcd_density", "service.adb.tls.port"})
            out.out(std::string("[") + key + "]: [" + system_property(phone->config, key) + "]\n");
        return 0;
    }
    if (name == "input") return input_tool(state, *phone, args, out);
    if (name == "ls") return ls(*phone, argv, out);
    if (name == "id") {
        out.out("uid=2000(shell) gid=2000(shell) groups=2000(shell),1004(input),1007(log),1011(adb),1015(sdcard_rw),"
                "1028(sdcard_r),3001(net_bt_admin),3002(net_bt),3003(inet),3006(net_bw_stats) context=u:r:shell:s0\n");
        return 0;
    }
    if (name == "whoami") { out.out("shell\n"); return 0; }
    if (name == "uname") { out.out(args.empty() ? "Linux\n" : "Linux localhost 6.1.0-phonesim #1 SMP PREEMPT aarch64 Toybox\n"); return 0; }
    if (name == "rm") {
        for (const auto& a : args) phone->files.erase(a);
        return 0;
    }
    return -1;
}

int run_shell_line(State& state, const std::string& serial, const std::string& line, Output& out) {
    ShellContext ctx;
    ctx.out = &out;
    ctx.vars = {{"PATH", "/product/bin:/apex/com.android.runtime/bin:/system/bin:/system/xbin:/odm/bin:/vendor/bin"},
                {"HOME", "/"}, {"PWD", "/"}, {"USER", "shell"}, {"HOSTNAME", "localhost"}};
    ctx.run_tool = [&state, serial](const std::vector<std::string>& argv, const Environment& env, Output& o,
                                    std::string_view input) {
        return run_phone_tool(state, serial, argv, env, o, input);
    };
    return run_script(ctx, line);
}

}  // namespace calvorinth::phonesim
