#pragma once
// Programs started with app_process: the scrcpy-compatible server and the phone icon program.

#include "ipc.hpp"
#include "state.hpp"

#include <string>
#include <vector>

namespace calvorinth::phonesim {

inline constexpr const char* kServerJar = "/data/local/tmp/lumbrook-" CALVORINTH_SCRCPY_VERSION ".jar";
inline constexpr const char* kIconsJar = "/data/local/tmp/phone-icons-v3.jar";
inline constexpr const char* kServerClass = "com.genymobile.scrcpy.Server";
inline constexpr const char* kIconsClass = "PhoneIcons";

// `args` are the arguments after the class name. Both run until done or until `out` is cancelled.
int run_scrcpy_server(State& state, const std::string& serial, const std::vector<std::string>& args, Output& out);
int run_phone_icons(State& state, const std::string& serial, const std::vector<std::string>& args, Output& out);

}  // namespace calvorinth::phonesim
