#pragma once
// The simulated phone's ADB daemon runs every service through the simulator's own adb command:
// a child process with pipes, or one run to its end with its output collected.

#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace calvorinth::phonesim::adbd {

struct Child {
    pid_t pid = -1;
    int in = -1, out = -1, err = -1;  // err is -1 when merged into out
};

// Starts `argv` (an absolute program path first) with pipes for its three streams, standard
// error joined to standard output when `merge_stderr`.
std::optional<Child> spawn(const std::vector<std::string>& argv, bool merge_stderr);

// Runs a command to its end and collects (up to 64 KiB of) its standard output, with its
// standard error joined to it or, given `error`, apart. Returns its exit status, -1 when it
// could not be started.
int run_collect(const std::vector<std::string>& argv, std::string& output, std::string* error = nullptr);

}  // namespace calvorinth::phonesim::adbd
