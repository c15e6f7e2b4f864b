#pragma once
// The simulator daemon: owns the State, answers requests on the Unix socket of the state folder,
// and exits when that folder goes away, after an idle period, or on `adb kill-server`.

#include <string>

namespace calvorinth::phonesim {

// Runs the daemon in the current process; returns its exit status.
int run_daemon(const std::string& home);

}  // namespace calvorinth::phonesim
