#pragma once
// The adb host commands, answered from the simulator's state with adb's own texts and statuses.

#include "ipc.hpp"
#include "state.hpp"

#include <optional>
#include <string>
#include <vector>

namespace calvorinth::phonesim {

struct AdbRequest {
    std::vector<std::string> args;  // everything after "adb"
    std::string cwd;                // the adb process's working folder (for push/install paths)
    std::string exe;                // the adb executable's path
    std::optional<std::string> stdin_line;  // the pairing code read by the adb process
};

int run_adb(State& state, const AdbRequest& request, Output& out);

}  // namespace calvorinth::phonesim
