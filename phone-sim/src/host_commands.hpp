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

// Options of `adb install` that adb itself or the package manager's install accepts, alone or
// followed by a value.
bool install_option(const std::string& option);
bool install_option_with_value(const std::string& option);

// `lost`, when given, is set when the phone the command worked on was lost while it ran: its
// stream then ends without an exit status.
int run_adb(State& state, const AdbRequest& request, Output& out, bool* lost = nullptr);

}  // namespace calvorinth::phonesim
