#include "adb_setup.hpp"

#include "common/process.hpp"
#include "common/text.hpp"
#include "failure.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cctype>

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

namespace {

// The program's output, or nothing when it could not be started.
boost::asio::awaitable<std::optional<ProcessOutput>> try_run(ProcessOptions options) {
    try {
        co_return co_await run_to_completion(std::move(options));
    } catch (const std::system_error&) {
        co_return std::nullopt;
    }
}

}  // namespace

bool runnable(const fs::path& path) {
    namespace asio = boost::asio;
    using namespace asio::experimental::awaitable_operators;
    asio::io_context io;
    std::optional<ProcessOutput> result;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            ProcessOptions options;
            options.program = path;
            options.arguments = {"version"};
            asio::steady_timer limit(co_await asio::this_coro::executor, std::chrono::seconds(15));
            auto outcome = co_await (try_run(options) || limit.async_wait(asio::use_awaitable));
            if (outcome.index() == 0) result = std::get<0>(outcome);
        },
        [](std::exception_ptr) {});
    io.run();
    return result && result->exit_code == 0 && result->out.find("Android Debug Bridge") != std::string::npos;
}

fs::path ensure_adb(const fs::path& root, const AdbEnvironment& env, const SetupConsole& console,
                    const std::function<bool(const fs::path&)>& validate, const PlatformToolsDownload& download) {
    if (auto found = find_adb(root, env, validate)) {
        console.line("ADB siap: " + found->string());
        return *found;
    }
    const std::string page(kPlatformToolsReleasePage);
    console.line("");
    console.line("ADB belum tersedia atau tidak dapat dijalankan.");
    if (download) {
        console.line("Tanpa Android Studio: tersedia unduhan Platform-Tools resmi Google.");
        console.line("Baca dan setujui lisensi Android SDK pada: " + page);
        console.prompt("Setuju lisensi tersebut dan unduh ke folder aplikasi sekarang? [y/N]: ");
        const std::string reply = ascii_lower(trim(console.answer().value_or("")));
        if (reply == "y" || reply == "ya") {
            try {
                fs::path adb = download(root);
                console.line("ADB siap: " + adb.string());
                return adb;
            } catch (const std::exception& e) {
                throw UserFailure("Penyiapan ADB gagal: " + std::string(e.what()) + "\nUnduh manual: " + page);
            }
        }
        throw UserFailure("Unduh Platform-Tools dari " + page +
                          "\nEkstrak seluruh folder platform-tools ke folder aplikasi, lalu jalankan MULAI.bat lagi."
                          "\nJika sudah tersedia di lokasi lain, atur PHONE_ADB ke lokasi lengkap adb.exe.");
    }
    // Where the bridge offers no download (Linux and the like), the system's package is the way.
    throw UserFailure("Pasang ADB dari paket sistem (Debian/Ubuntu: sudo apt install adb) atau unduh Platform-Tools dari " +
                      page +
                      "\nEkstrak folder platform-tools ke folder aplikasi, lalu jalankan penghubung lagi."
                      "\nJika sudah tersedia di lokasi lain, atur PHONE_ADB ke lokasi lengkap adb.");
}

}  // namespace calvorinth::bridge
