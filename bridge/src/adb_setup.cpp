#include "adb_setup.hpp"

#include <algorithm>
#include <cstdlib>
#include <system_error>

namespace calvorinth::bridge {
namespace fs = std::filesystem;
namespace {

#ifdef _WIN32
constexpr char kPathSeparator = ';';
#else
constexpr char kPathSeparator = ':';
#endif

std::optional<std::string> variable(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value) return std::nullopt;
    return std::string(value);
}

std::string unquote(std::string text) {
    while (!text.empty() && text.front() == '"') text.erase(text.begin());
    while (!text.empty() && text.back() == '"') text.pop_back();
    return text;
}

fs::path absolute(const fs::path& path, const AdbEnvironment& env) {
    fs::path expanded = path;
    std::string text = path.string();
    if (!text.empty() && text[0] == '~' && (text.size() == 1 || text[1] == '/' || text[1] == '\\')) {
        if (auto home = env.home) expanded = fs::path(*home) / text.substr(std::min<std::size_t>(2, text.size()));
    }
    std::error_code ec;
    fs::path result = fs::absolute(expanded, ec);
    return (ec ? expanded : result).lexically_normal();
}

bool is_file(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

}  // namespace

AdbEnvironment AdbEnvironment::from_process() {
    AdbEnvironment env;
    env.phone_adb = variable("PHONE_ADB");
    env.android_home = variable("ANDROID_HOME");
    env.android_sdk_root = variable("ANDROID_SDK_ROOT");
    env.local_app_data = variable("LOCALAPPDATA");
#ifdef _WIN32
    env.home = variable("USERPROFILE");
#else
    env.home = variable("HOME");
#endif
    env.path = variable("PATH");
    return env;
}

std::string adb_executable_name() {
#ifdef _WIN32
    return "adb.exe";
#else
    return "adb";
#endif
}

std::vector<fs::path> adb_candidates(const fs::path& root, const AdbEnvironment& env) {
    const std::string exe = adb_executable_name();
    std::vector<fs::path> raw;
    if (env.phone_adb) {
        std::string unquoted = unquote(*env.phone_adb);
        if (!unquoted.empty()) raw.emplace_back(unquoted);
    }
    raw.push_back(root / "platform-tools" / exe);
    raw.push_back(root / "tools" / "platform-tools" / exe);
    raw.push_back(root / "vendor" / "platform-tools" / exe);
    if (env.android_home) raw.push_back(fs::path(*env.android_home) / "platform-tools" / exe);
    if (env.android_sdk_root) raw.push_back(fs::path(*env.android_sdk_root) / "platform-tools" / exe);
    if (env.local_app_data) raw.push_back(fs::path(*env.local_app_data) / "Android" / "Sdk" / "platform-tools" / exe);
    if (env.path) {
        std::string_view rest = *env.path;
        while (true) {
            auto cut = rest.find(kPathSeparator);
            std::string_view entry = rest.substr(0, cut);
            if (!entry.empty() && is_file(fs::path(std::string(entry)) / exe)) {
                raw.push_back(fs::path(std::string(entry)) / exe);
                break;
            }
            if (cut == std::string_view::npos) break;
            rest.remove_prefix(cut + 1);
        }
    }

    std::vector<fs::path> candidates;
    for (const auto& path : raw) {
        fs::path full = absolute(path, env);
        if (std::find(candidates.begin(), candidates.end(), full) == candidates.end()) candidates.push_back(full);
    }
    return candidates;
}

std::optional<fs::path> find_adb(const fs::path& root, const AdbEnvironment& env,
                                 const std::function<bool(const fs::path&)>& validate) {
    for (const auto& candidate : adb_candidates(root, env)) {
        if (!is_file(candidate)) continue;
        if (validate && !validate(candidate)) continue;
        return candidate;
    }
    return std::nullopt;
}

fs::path locate_adb(const fs::path& root, const AdbEnvironment& env) {
    if (auto found = find_adb(root, env)) return *found;
    fs::path sdk;
    if (env.android_home) sdk = *env.android_home;
    else if (env.android_sdk_root) sdk = *env.android_sdk_root;
    else if (env.local_app_data) sdk = fs::path(*env.local_app_data) / "Android" / "Sdk";
    else sdk = fs::path(env.home.value_or("~")) / "Android" / "Sdk";
    return absolute(sdk / "platform-tools" / adb_executable_name(), env);
}

}  // namespace calvorinth::bridge
