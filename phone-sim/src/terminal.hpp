#pragma once
// `adb shell -tt`: a real PTY on this machine with the simulated phone's own shell on its far
// side. The shell runs in a child of the adb process; its phone tools are asked of the daemon.

#include <string>
#include <vector>

namespace calvorinth::phonesim {

// `command` empty: an interactive shell. Returns the shell's exit status.
int run_terminal(const std::string& home, const std::string& exe, const std::string& serial, const std::string& command);

}  // namespace calvorinth::phonesim
