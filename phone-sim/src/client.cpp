#include "client.hpp"

#include "net.hpp"

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace calvorinth::phonesim {

bool FdOutput::out(std::string_view t) { return write_all(out_fd_, t); }
bool FdOutput::err(std::string_view t) { return write_all(err_fd_, t); }

std::string self_executable() {
    char buffer[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return "adb";
    return std::string(buffer, static_cast<std::size_t>(n));
}

namespace {

void make_home(const std::string& home) {
    std::string partial;
    for (std::size_t i = 1; i <= home.size(); ++i)
        if (i == home.size() || home[i] == '/') ::mkdir(home.substr(0, i).c_str(), 0700);
}

// Starts the daemon fully detached: its own session, no inherited descriptors, so that
// whoever runs adb and waits for its output never waits for the daemon too.
void spawn_daemon(const std::string& home, const std::string& exe) {
    pid_t child = ::fork();
    if (child < 0) return;
    if (child == 0) {
        ::setsid();
        if (::fork() != 0) ::_exit(0);
        int null = ::open("/dev/null", O_RDWR);
        int log = ::open((home + "/daemon.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        ::dup2(null, 0);
        ::dup2(log >= 0 ? log : null, 1);
        ::dup2(log >= 0 ? log : null, 2);
        ::close_range(3, ~0U, 0);
        ::execl(exe.c_str(), "adb", "fork-server", "server", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status;
    ::waitpid(child, &status, 0);
}

}  // namespace

int connect_daemon(const std::string& home, const std::string& exe, bool start_if_needed) {
    const std::string path = daemon_socket_path(home);
    int fd = connect_unix(path);
    if (fd >= 0 || !start_if_needed) return fd;
    make_home(home);
    int lock = ::open((home + "/start.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock >= 0) ::flock(lock, LOCK_EX);
    fd = connect_unix(path);
    if (fd < 0) {
        std::fprintf(stderr, "* daemon not running; starting now at localfilesystem:%s\n", path.c_str());
        const std::string error_file = home + "/daemon.error";
        ::unlink(error_file.c_str());
        spawn_daemon(home, exe);
        std::string error;
        for (int i = 0; i < 200 && fd < 0 && error.empty(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
            fd = connect_unix(path);
            std::ifstream in(error_file);
            std::getline(in, error);
        }
        if (fd >= 0) std::fprintf(stderr, "* daemon started successfully\n");
        else if (!error.empty()) std::fprintf(stderr, "* failed to start daemon\nadb: %s\n", error.c_str());
        else std::fprintf(stderr, "* failed to start daemon\nadb: cannot start the simulated phone (see %s/daemon.log)\n", home.c_str());
    }
    if (lock >= 0) ::close(lock);
    return fd;
}

int exchange(int fd, const boost::json::object& request, Output& out, int lost_status) {
    if (!write_frame(fd, frame::request, boost::json::serialize(request))) return lost_status;
    while (auto f = read_frame(fd)) {
        if (f->first == frame::out) out.out(f->second);
        else if (f->first == frame::err) out.err(f->second);
        else if (f->first == frame::exit) return std::atoi(f->second.c_str());
    }
    return lost_status;
}

}  // namespace calvorinth::phonesim
