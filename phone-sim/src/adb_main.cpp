// `adb` of the simulated phone: the bridge runs it through PHONE_ADB exactly like Google's adb.
// State lives in a daemon this command starts on first use (like adb's server).

#include "client.hpp"
#include "daemon.hpp"
#include "ipc.hpp"
#include "shell.hpp"
#include "terminal.hpp"

#include <boost/json.hpp>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <string>
#include <unistd.h>
#include <vector>

using namespace calvorinth::phonesim;
namespace json = boost::json;

namespace {

std::string current_dir() {
    char buffer[PATH_MAX];
    return ::getcwd(buffer, sizeof buffer) ? buffer : "/";
}

json::array to_json(const std::vector<std::string>& v) {
    json::array a;
    for (const auto& s : v) a.emplace_back(s);
    return a;
}

// Index of the command word after the global options (-s SERIAL, -t ID, -d, -e, ...).
std::size_t command_index(const std::vector<std::string>& args) {
    std::size_t i = 0;
    while (i < args.size()) {
        const auto& a = args[i];
        if ((a == "-s" || a == "-t" || a == "-H" || a == "-P" || a == "-L") && i + 1 < args.size()) i += 2;
        else if (a == "-d" || a == "-e" || a == "-a") ++i;
        else break;
    }
    return i;
}

// Standard input to its end, at most 1 MiB.
bool read_script(std::string& script) {
    constexpr std::size_t kLimit = 1 << 20;
    char buffer[16384];
    for (;;) {
        ssize_t n = ::read(0, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return true;
        if (script.size() + std::size_t(n) > kLimit) return false;
        script.append(buffer, std::size_t(n));
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    std::vector<std::string> args(argv + 1, argv + argc);
    const std::string home = sim_home();
    if (args.size() >= 2 && args[0] == "fork-server" && args[1] == "server") return run_daemon(home);

    const std::string exe = self_executable();
    std::size_t at = command_index(args);
    std::string command = at < args.size() ? args[at] : "";

    if (command == "kill-server") {
        int fd = connect_daemon(home, exe, false);
        if (fd < 0) return 0;
        FdOutput out(1, 2);
        json::object request{{"kind", "adb"}, {"args", to_json(args)}, {"cwd", current_dir()}, {"exe", exe}};
        exchange(fd, request, out, 0);
        return 0;
    }

    // The terminal form runs here, on a real PTY.
    if (command == "shell") {
        std::size_t i = at + 1;
        bool pty = false, no_pty = false;
        while (i < args.size() && args[i].size() > 1 && args[i][0] == '-') {
            if (args[i] == "-t" || args[i] == "-tt") pty = true;
            if (args[i] == "-T") no_pty = true;
            if (args[i] == "-e" && i + 1 < args.size()) ++i;
            ++i;
        }
        // No command and no terminal (standard input is not one, or -T): the phone's shell reads
        // a script from standard input, without a prompt and without echoing it.
        if (!pty && i >= args.size() && (no_pty || !::isatty(0))) {
            std::string script;
            if (!read_script(script)) {
                std::fputs("adb: standard input too large for the phone's shell\n", stderr);
                return 1;
            }
            args.push_back(std::move(script));
        } else if (pty || i >= args.size()) {
            int fd = connect_daemon(home, exe, true);
            if (fd < 0) return 1;
            StringOutput resolved;
            json::object request{{"kind", "resolve"},
                                 {"global", to_json(std::vector<std::string>(args.begin(), args.begin() + static_cast<long>(at)))},
                                 {"args", to_json(args)}};
            int status = exchange(fd, request, resolved, 1);
            ::close(fd);
            if (status != 0) {
                std::fputs(resolved.stderr_text.c_str(), stderr);
                return 1;
            }
            std::string serial = resolved.stdout_text;
            while (!serial.empty() && serial.back() == '\n') serial.pop_back();
            // adb joins the remote arguments with spaces; the phone's shell parses the line.
            std::string line;
            for (std::size_t j = i; j < args.size(); ++j) line += (j > i ? " " : "") + args[j];
            return run_terminal(home, exe, serial, line);
        }
    }

    json::object request{{"kind", "adb"}, {"args", to_json(args)}, {"cwd", current_dir()}, {"exe", exe}};
    if (command == "pair" && args.size() == at + 2) {
        // No code argument: adb asks for it and reads one line.
        std::fputs("Enter pairing code: ", stdout);
        std::fflush(stdout);
        std::string line;
        std::getline(std::cin, line);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) {
            std::fputs("adb: No pairing code provided\n", stderr);
            return 1;
        }
        request["stdin_line"] = line;
    }
    int fd = connect_daemon(home, exe, true);
    if (fd < 0) return 1;
    FdOutput out(1, 2);
    return exchange(fd, request, out, command == "shell" ? 255 : 1);
}
