#include "terminal.hpp"

#include "client.hpp"
#include "net.hpp"
#include "shell.hpp"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <poll.h>
#include <pty.h>
#include <utmp.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace calvorinth::phonesim {

namespace json = boost::json;

namespace {

std::atomic<bool> g_interrupted{false};

void on_interrupt(int) { g_interrupted = true; }

// Reads one line from the terminal (canonical mode hands over whole lines).
bool read_line(std::string& line) {
    line.clear();
    char c;
    while (true) {
        ssize_t n = ::read(0, &c, 1);
        if (n < 0 && errno == EINTR) {
            if (g_interrupted) return false;
            continue;
        }
        if (n <= 0) return false;
        if (c == '\n') return true;
        line.push_back(c);
    }
}

// Runs a phone tool through the daemon, stopping it on Ctrl+C.
int remote_tool(const std::string& home, const std::string& exe, const std::string& serial,
                const std::vector<std::string>& argv, const Environment& env, Output& out) {
    int fd = connect_daemon(home, exe, false);
    if (fd < 0) {
        out.err("/system/bin/sh: " + argv[0] + ": phone not reachable\n");
        return 1;
    }
    json::array a;
    for (const auto& s : argv) a.emplace_back(s);
    json::object e;
    for (const auto& [k, v] : env) e[k] = v;
    json::object request{{"kind", "tool"}, {"serial", serial}, {"argv", a}, {"env", e}};
    if (!write_frame(fd, frame::request, json::serialize(request))) {
        ::close(fd);
        return 1;
    }
    int status = 1;
    while (true) {
        pollfd p{fd, POLLIN, 0};
        int ready = ::poll(&p, 1, 100);
        if (g_interrupted) {
            status = 130;
            break;
        }
        if (ready <= 0) continue;
        auto f = read_frame(fd);
        if (!f) break;
        if (f->first == frame::out) out.out(f->second);
        else if (f->first == frame::err) out.err(f->second);
        else if (f->first == frame::exit) {
            status = std::atoi(f->second.c_str());
            break;
        }
    }
    ::close(fd);
    return status;
}

[[noreturn]] void shell_child(const std::string& home, const std::string& exe, const std::string& serial,
                              const std::string& command) {
    ::prctl(PR_SET_PDEATHSIG, SIGHUP);
    struct sigaction sa{};
    sa.sa_handler = on_interrupt;
    ::sigaction(SIGINT, &sa, nullptr);  // no SA_RESTART: a read at the prompt returns
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGQUIT, SIG_IGN);
    const char* name = ::ttyname(0);
    std::string tty = name ? name : "not a tty";

    FdOutput out(1, 1);  // a PTY merges both streams
    ShellContext ctx;
    ctx.out = &out;
    ctx.tty_fd = 0;
    ctx.tty_name = tty;
    ctx.interrupted = &g_interrupted;
    ctx.read_line = read_line;
    ctx.vars = {{"PATH", "/product/bin:/apex/com.android.runtime/bin:/system/bin:/system/xbin:/odm/bin:/vendor/bin"},
                {"HOME", "/"}, {"PWD", "/"}, {"USER", "shell"}, {"HOSTNAME", "localhost"},
                {"SHELL", "/system/bin/sh"}, {"TERM", "xterm"}, {"PS1", ":/ $ "}};
    ctx.run_tool = [&](const std::vector<std::string>& argv, const Environment& env, Output& o, std::string_view) {
        return remote_tool(home, exe, serial, argv, env, o);
    };
    int status = command.empty() ? run_interactive(ctx) : run_script(ctx, command);
    ::_exit(status & 255);
}

}  // namespace

int run_terminal(const std::string& home, const std::string& exe, const std::string& serial, const std::string& command) {
    int master = -1, slave = -1;
    winsize ws{};
    ws.ws_col = 80;
    ws.ws_row = 24;
    char tty[256] = {};
    if (::openpty(&master, &slave, tty, nullptr, &ws) != 0) {
        std::perror("adb: openpty");
        return 1;
    }
    // The registration lets `stty -F <this tty>` from other adb commands reach this terminal,
    // and it ends when the phone is lost: then so does the terminal.
    int registration = connect_daemon(home, exe, false);
    if (registration >= 0)
        write_frame(registration, frame::request,
                    json::serialize(json::object{{"kind", "pty"}, {"serial", serial}, {"path", tty}}));
    pid_t child = ::fork();
    if (child < 0) {
        std::perror("adb: fork");
        return 1;
    }
    if (child == 0) {
        ::close(master);
        if (registration >= 0) ::close(registration);
        if (::login_tty(slave) != 0) ::_exit(1);
        shell_child(home, exe, serial, command);
    }
    ::close(slave);

    std::signal(SIGPIPE, SIG_IGN);
    bool stdin_open = true;
    bool phone_lost = false;
    char buffer[16384];
    while (true) {
        pollfd fds[3] = {{master, POLLIN, 0},
                         {registration, POLLIN, 0},
                         {0, static_cast<short>(stdin_open ? POLLIN : 0), 0}};
        int n = ::poll(fds, 3, -1);
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (registration >= 0 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
            phone_lost = true;
            break;
        }
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            ssize_t got = ::read(master, buffer, sizeof buffer);
            if (got <= 0) break;  // EIO: the shell has gone
            if (!write_all(1, buffer, static_cast<std::size_t>(got))) break;
        }
        if (stdin_open && (fds[2].revents & (POLLIN | POLLHUP | POLLERR))) {
            ssize_t got = ::read(0, buffer, sizeof buffer);
            if (got <= 0) stdin_open = false;
            else if (!write_all(master, buffer, static_cast<std::size_t>(got))) break;
        }
    }
    ::close(master);
    if (registration >= 0) ::close(registration);
    // The shell protocol's stream ended without an exit status.
    if (phone_lost) {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        return 255;
    }
    int status = 0;
    if (::waitpid(child, &status, 0) < 0) return 255;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    ::kill(child, SIGKILL);
    return 255;
}

}  // namespace calvorinth::phonesim
