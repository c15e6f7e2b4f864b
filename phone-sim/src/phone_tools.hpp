#pragma once
// The phone's own programs reached through `adb shell`: dumpsys, wm, am, pm, cmd, stty, getprop,
// input, ls, id and app_process (which runs the scrcpy-compatible server or the icon program).

#include "shell.hpp"
#include "state.hpp"

#include <string>
#include <vector>

namespace calvorinth::phonesim {

// Runs one tool on the phone `serial`. Returns -1 when the phone has no such program.
int run_phone_tool(State& state, const std::string& serial, const std::vector<std::string>& argv,
                   const Environment& env, Output& out, std::string_view input);

// A whole `adb shell` command line, run by the phone's shell.
int run_shell_line(State& state, const std::string& serial, const std::string& line, Output& out);

// Texts the tools print; exposed for tests and the icon program.
std::string battery_dump(const PhoneConfig& phone);
std::string activity_dump(const PhoneState& phone);
std::string system_property(const PhoneConfig& phone, const std::string& key);

// A package's installed APK paths ("package:" lines of pm path).
std::string pm_path_text(const Installed& app);

// What the package manager's shell command `command` ("install", "install-create") prints on
// standard error when its options hold one it does not know.
std::string pm_option_exception(const std::string& command, const std::string& option);

// The letters and digits of `text` scrambled: output nobody can read, lines kept.
std::string garbled(std::string_view text);

}  // namespace calvorinth::phonesim
