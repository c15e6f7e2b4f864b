#pragma once
// Where ADB is found: the candidate list used once at every start of the bridge.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace calvorinth::bridge {

struct AdbEnvironment {
    std::optional<std::string> phone_adb, android_home, android_sdk_root, local_app_data, home, path;
    static AdbEnvironment from_process();
};

// The executable's file name on this platform ("adb.exe" on Windows, "adb" elsewhere).
std::string adb_executable_name();

// Candidates in order, absolute, duplicates removed keeping the first.
std::vector<std::filesystem::path> adb_candidates(const std::filesystem::path& root, const AdbEnvironment& env);

// The first candidate that is an existing file (and, with `validate`, that `validate` accepts).
std::optional<std::filesystem::path> find_adb(const std::filesystem::path& root, const AdbEnvironment& env,
                                              const std::function<bool(const std::filesystem::path&)>& validate = {});

// find_adb, else the path ADB would have in the SDK folder (the start-up check names it).
std::filesystem::path locate_adb(const std::filesystem::path& root, const AdbEnvironment& env);

}  // namespace calvorinth::bridge
