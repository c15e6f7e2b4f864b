#pragma once
// The client side of the daemon socket, shared by `adb`, the terminal shell and `phone-sim-ctl`.

#include "ipc.hpp"

#include <boost/json.hpp>

#include <string>

namespace calvorinth::phonesim {

// Connects to the daemon of the state folder, starting it first when it does not run (as adb
// starts its server). Returns the socket, or -1 after printing why on standard error.
int connect_daemon(const std::string& home, const std::string& self_exe, bool start_if_needed);

// Sends a request and relays the answer: standard output and error frames to `out`.
// Returns the exit status, or `lost_status` when the daemon went away without one.
int exchange(int fd, const boost::json::object& request, Output& out, int lost_status);

// Writes straight to file descriptors.
class FdOutput : public Output {
public:
    FdOutput(int out_fd, int err_fd) : out_fd_(out_fd), err_fd_(err_fd) {}
    bool out(std::string_view text) override;
    bool err(std::string_view text) override;
    bool cancelled() override { return false; }

private:
    int out_fd_, err_fd_;
};

std::string self_executable();

}  // namespace calvorinth::phonesim
