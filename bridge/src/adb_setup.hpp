#pragma once
// Where ADB is found: the candidate list used once at every start of the bridge.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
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

// Runs `path version` for at most 15 s: true when it exits 0 and names itself "Android Debug
// Bridge" on standard output.
bool runnable(const std::filesystem::path& path);

inline constexpr std::string_view kPlatformToolsReleasePage = "https://developer.android.com/tools/releases/platform-tools";

// The console of a bridge started by hand.
struct SetupConsole {
    std::function<void(const std::string&)> line;    // prints a line
    std::function<void(const std::string&)> prompt;  // prints without a line break
    std::function<std::optional<std::string>()> answer;  // a line typed, nothing when the console is closed
};

// Downloads, checks and installs Platform-Tools under `root`; returns the new adb. Throws.
using PlatformToolsDownload = std::function<std::filesystem::path(const std::filesystem::path& root)>;

// A working ADB: the first runnable candidate, else (where `download` is given) Google's
// Platform-Tools after the user's explicit "y"/"ya". Throws UserFailure with the console text.
std::filesystem::path ensure_adb(const std::filesystem::path& root, const AdbEnvironment& env, const SetupConsole& console,
                                 const std::function<bool(const std::filesystem::path&)>& validate,
                                 const PlatformToolsDownload& download);

}  // namespace calvorinth::bridge
