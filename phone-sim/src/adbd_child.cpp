#include "adbd_child.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace calvorinth::phonesim::adbd {

std::optional<Child> spawn(const std::vector<std::string>& argv, bool merge_stderr) {
    int in[2], out[2], err[2] = {-1, -1};
    if (::pipe2(in, O_CLOEXEC) != 0) return std::nullopt;
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]), ::close(in[1]);
        return std::nullopt;
    }
    if (!merge_stderr && ::pipe2(err, O_CLOEXEC) != 0) {
        ::close(in[0]), ::close(in[1]), ::close(out[0]), ::close(out[1]);
        return std::nullopt;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, merge_stderr ? out[1] : err[1], 2);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    int failed = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    if (!merge_stderr) ::close(err[1]);
    if (failed != 0) {
        ::close(in[1]), ::close(out[0]);
        if (!merge_stderr) ::close(err[0]);
        return std::nullopt;
    }
    return Child{pid, in[1], out[0], merge_stderr ? -1 : err[0]};
}

int run_collect(const std::vector<std::string>& argv, std::string& output, std::string* error) {
    auto child = spawn(argv, error == nullptr);
    if (!child) return -1;
    ::close(child->in);
    int fds[2] = {child->out, child->err};
    std::string* into[2] = {&output, error};
    char buffer[4096];
    while (fds[0] >= 0 || fds[1] >= 0) {
        pollfd p[2] = {{fds[0], POLLIN, 0}, {fds[1], POLLIN, 0}};
        if (::poll(p, 2, -1) < 0 && errno != EINTR) break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i] < 0 || !(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const ssize_t n = ::read(fds[i], buffer, sizeof buffer);
            if (n <= 0) {
                ::close(fds[i]);
                fds[i] = -1;
            } else if (into[i]->size() < 64 * 1024) {
                into[i]->append(buffer, std::size_t(n));
            }
        }
    }
    for (int fd : fds) {
        if (fd >= 0) ::close(fd);
    }
    int status = 0;
    ::waitpid(child->pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 255;
}

}  // namespace calvorinth::phonesim::adbd
