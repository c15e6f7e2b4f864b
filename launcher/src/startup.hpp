#pragma once
// The start-up sequence: on every start it decides whether this process relaunches the
// installed copy, hands a link over to a running bridge, starts the bridge and runs the tray,
// or reports a failure. Every outcome is at most one message box; the caller exits with 0.

#include "constants.hpp"
#include "platform.hpp"

#include <string>
#include <vector>

namespace calvorinth::launcher {

// `arguments` excludes the program name.
void runLauncher(Platform& platform, const std::vector<std::string>& arguments, const Timing& timing = {});

}  // namespace calvorinth::launcher
