#include "daemon.hpp"

#include "ctl_commands.hpp"
#include "host_commands.hpp"
#include "ipc.hpp"
#include "net.hpp"
#include "phone_tools.hpp"
#include "state.hpp"
#include "viewer.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace calvorinth::phonesim {

namespace json = boost::json;

namespace {

std::atomic<int> g_connections{0};
std::atomic<long long> g_last_activity{0};

long long now_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

Scenario load_scenario() {
    const char* path = std::getenv("PHONE_SIM_CONFIG");
    std::string text;
    if (path && *path) {
        std::ifstream in(path);
        if (!in) throw std::runtime_error(std::string("cannot read PHONE_SIM_CONFIG ") + path);
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } else {
        text = demo_scenario_json();
    }
    return parse_scenario(text);
}

std::vector<std::string> strings(const json::value& v) {
    std::vector<std::string> out;
    if (v.is_array())
        for (const auto& s : v.as_array())
            if (s.is_string()) out.emplace_back(s.as_string());
    return out;
}

std::string text_field(const json::object& o, const char* key) {
    auto it = o.find(key);
    return it != o.end() && it->value().is_string() ? std::string(it->value().as_string()) : std::string();
}

void serve(State& state, int fd, const std::string& socket_path) {
    ++g_connections;
    FrameOutput out(fd);
    auto request = read_frame(fd);
    int status = 1;
    bool kill = false;
    bool lost = false;
    if (request && request->first == frame::request) {
        json::object r;
        try {
            r = json::parse(request->second).as_object();
        } catch (...) {
        }
        const std::string kind = text_field(r, "kind");
        if (kind == "adb") {
            AdbRequest a;
            a.args = strings(r["args"]);
            a.cwd = text_field(r, "cwd");
            a.exe = text_field(r, "exe");
            if (auto it = r.find("stdin_line"); it != r.end() && it->value().is_string())
                a.stdin_line = std::string(it->value().as_string());
            std::size_t entry;
            {
                auto lock = state.lock();
                entry = state.record_command(a.args);
            }
            status = run_adb(state, a, out, &lost);
            // The phone went away under the command: its stream ends without an exit status,
            // which adb reports as 255 for a shell and 1 otherwise.
            if (lost) status = std::find(a.args.begin(), a.args.end(), "shell") != a.args.end() ? 255 : 1;
            {
                auto lock = state.lock();
                state.record_command_exit(entry, status);
            }
            kill = !a.args.empty() && a.args.back() == "kill-server";
        } else if (kind == "tool") {
            // A command typed into a terminal shell (which runs in the adb process).
            std::string serial = text_field(r, "serial");
            auto argv = strings(r["argv"]);
            Environment env;
            if (auto it = r.find("env"); it != r.end() && it->value().is_object())
                for (const auto& [k, v] : it->value().as_object())
                    if (v.is_string()) env[std::string(k)] = std::string(v.as_string());
            std::vector<std::string> logged = {"-s", serial, "shell", "(terminal)"};
            logged.insert(logged.end(), argv.begin(), argv.end());
            std::size_t entry;
            {
                auto lock = state.lock();
                entry = state.record_command(logged);
            }
            status = run_phone_tool(state, serial, argv, env, out, "");
            {
                auto lock = state.lock();
                state.record_command_exit(entry, status);
            }
        } else if (kind == "pty") {
            // A terminal shell's PTY exists while this connection stays open.
            std::string serial = text_field(r, "serial"), path = text_field(r, "path");
            {
                auto lock = state.lock();
                state.ptys[path] = PtyEntry{serial, fd};
            }
            char byte;
            while (::read(fd, &byte, 1) > 0) {
            }
            {
                auto lock = state.lock();
                state.ptys.erase(path);
            }
            status = 0;
        } else if (kind == "resolve") {
            // Which phone a terminal would run on; adb's error text when none.
            AdbRequest a;
            a.args = strings(r["global"]);
            a.args.push_back("get-serialno");
            {
                auto lock = state.lock();
                state.record_command(strings(r["args"]));
            }
            StringOutput collected;
            status = run_adb(state, a, collected);
            if (status == 0) out.out(collected.stdout_text);
            else {
                std::string e = collected.stderr_text;
                if (e.rfind("error: ", 0) == 0) e = "adb: " + e.substr(7);
                out.err(e);
            }
        } else if (kind == "ctl") {
            status = run_ctl(state, strings(r["args"]), out);
        } else {
            out.err("phone-sim: unknown request\n");
        }
    }
    if (!lost) out.exit(status);
    ::close(fd);
    g_last_activity = now_seconds();
    --g_connections;
    if (kill) {
        ::unlink(socket_path.c_str());
        stop_viewers(state);
        std::_Exit(0);
    }
}

// Ends the daemon when its state folder or socket disappears (a test cleaned up) or when idle.
void watch(State& state, const std::string& socket_path, ino_t inode) {
    long idle_limit = 3600;
    if (const char* v = std::getenv("PHONE_SIM_IDLE_SECONDS"); v && *v) idle_limit = std::max(1L, std::atol(v));
    while (true) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        struct stat st{};
        if (::stat(socket_path.c_str(), &st) != 0 || st.st_ino != inode) {
            stop_viewers(state);
            std::_Exit(0);
        }
        if (g_connections == 0 && now_seconds() - g_last_activity > idle_limit) {
            ::unlink(socket_path.c_str());
            stop_viewers(state);
            std::_Exit(0);
        }
    }
}

}  // namespace

int run_daemon(const std::string& home) {
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGHUP, SIG_IGN);
    Scenario scenario;
    try {
        scenario = load_scenario();
    } catch (const std::exception& e) {
        // The adb command that started us shows this instead of waiting in vain.
        std::ofstream(home + "/daemon.error") << "phone-sim: " << e.what() << "\n";
        std::fprintf(stderr, "phone-sim: %s\n", e.what());
        return 1;
    }
    static State state(std::move(scenario));
    const std::string socket_path = daemon_socket_path(home);
    int listener = listen_unix(socket_path);
    if (listener < 0) {
        std::perror("phone-sim: cannot listen on the daemon socket");
        return 1;
    }
    struct stat st{};
    ::stat(socket_path.c_str(), &st);
    std::ofstream(home + "/daemon.pid") << ::getpid() << "\n";
    g_last_activity = now_seconds();
    std::thread(watch, std::ref(state), socket_path, st.st_ino).detach();
    while (true) {
        int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return 1;
        }
        std::thread(serve, std::ref(state), fd, socket_path).detach();
    }
}

}  // namespace calvorinth::phonesim
