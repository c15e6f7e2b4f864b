#pragma once
// The one object that holds the bridge's state: identity and access, the selected phone and
// what is known about it, and the locks that order phone-wide operations.

#include "adb_runner.hpp"
#include "app_icons.hpp"
#include "common/async_mutex.hpp"
#include "common/json.hpp"
#include "desktop_link.hpp"
#include "desktop_mirror.hpp"
#include "device_parsers.hpp"
#include "pairing.hpp"

#include <boost/asio/any_io_executor.hpp>

#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace calvorinth::bridge {

class Session;
class WsChannel;

struct BridgeConfig {
    std::filesystem::path root;                  // the bridge's folder: client files, vendor/
    std::filesystem::path adb;                   // located once at start
    std::optional<std::filesystem::path> state_dir;  // set in launcher mode only
    bool open_browser = true;

    bool launcher_mode() const { return state_dir.has_value(); }
    // KOVANE_DESKTOP, KOVANE_STATE_DIR, KOVANE_NO_BROWSER and the ADB candidates.
    static BridgeConfig from_environment(const std::filesystem::path& root);
};

// How far an APK upload has come: body bytes read of the announced length, and whether the
// body is in and the phone installs.
struct UploadProgress {
    std::uint64_t received = 0;
    std::uint64_t total = 0;
    bool installing = false;
};

struct BatterySample {
    std::string serial;
    std::chrono::steady_clock::time_point taken;
    json::object reply;
};

class Bridge {
public:
    Bridge(boost::asio::any_io_executor executor, BridgeConfig config, std::string token);

    const BridgeConfig& config() const { return config_; }
    const std::string& token() const { return token_; }
    boost::asio::any_io_executor executor() const { return executor_; }
    const AdbRunner& adb() const { return adb_; }
    const DesktopLink& desktop_link() const { return desktop_link_; }

    // Access.
    std::set<std::string, std::less<>> allowed_origins;

    // The selected phone and what belongs to it.
    std::string serial;
    int max_sessions = 5;
    std::vector<AppEntry> apps;
    std::string app_serial;
    std::set<std::string> uploaded;
    std::optional<BatterySample> battery_sample;

    // App icons: cache, errors by package, fallback count, phones holding the icon program.
    IconCache icon_cache;
    json::object icon_errors;
    int apk_fallbacks = 0;
    std::set<std::string> icons_pushed;

    // The QR pairing the bridge waits for, if any.
    std::optional<QrPairing> qr_pairing;

    // Desktop sharing: the running session and the mirror lock.
    DesktopMirror desktop_mirror;
    // Locks, taken in this order when nested: pairing_lock or the mirror lock, operation, lock,
    // icon_lock, server_lock, battery_lock.
    AsyncMutex pairing_lock;
    AsyncMutex operation;
    AsyncMutex lock;
    AsyncMutex icon_lock;  // one icon job at a time
    AsyncMutex server_lock;
    AsyncMutex battery_lock;

    // Mirroring sessions in creation order, from reservation until their teardown ends.
    std::vector<std::shared_ptr<Session>> sessions;
    std::shared_ptr<Session> find_session(std::string_view id) const;
    void remove_session(const Session* session);
    std::size_t session_count() const { return sessions.size(); }
    // Descriptions of the sessions a reloaded page can take over: started, not closed, no
    // open WebSocket.
    json::array recoverable_sessions() const;
    json::array session_diagnostics() const;

    // The APK uploads under way that the page asked to follow, by the id it gave (at most two:
    // the server reads no more upload bodies at once).
    std::map<std::string, UploadProgress, std::less<>> upload_progress;

    // Open terminal sockets (at most two), from the upgrade until the terminal has ended.
    std::vector<std::shared_ptr<WsChannel>> terminals;

    // The last background clean-up records, oldest first.
    std::deque<json::object> background_cleanup;
    void add_cleanup_record(json::object record);
    json::array background_cleanup_records() const;

    // Measurement hook for benchmarks: called with the time from reading a video packet off the
    // phone's socket to handing its frame to the browser's socket. Unset in the program.
    std::function<void(std::chrono::nanoseconds)> relay_observer;

    // Shutdown: every session WebSocket closed, in parallel; then every session.
    boost::asio::awaitable<void> close_session_sockets();
    boost::asio::awaitable<void> close_all_sessions();

    // Push the server component to the selected phone once per process and phone.
    boost::asio::awaitable<void> ensure_server();
    // ADB arguments that start the server on the selected phone with `options` (name=value).
    std::vector<std::string> shell_args(const std::vector<std::string>& options) const;

    // Runs every 2 s (expired pairings, sessions without a socket for 30 s).
    boost::asio::awaitable<void> maintain();

    // Asks the server to stop gracefully after `delay`.
    std::function<void(std::chrono::milliseconds delay)> request_shutdown;

private:
    boost::asio::any_io_executor executor_;
    BridgeConfig config_;
    std::string token_;
    AdbRunner adb_;
    DesktopLink desktop_link_;
};

}  // namespace calvorinth::bridge
