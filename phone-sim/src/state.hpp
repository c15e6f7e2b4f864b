#pragma once
// Everything the simulated phones remember between two adb commands. One mutex guards it all;
// take it with State::lock() and never call out to a socket while holding it.

#include "scenario.hpp"

#include <boost/json.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace calvorinth::phonesim {

class ServerSession;
class Viewer;

struct Task {
    int id = 0;
    std::string package;
    std::string activity;       // ".MainActivity" or a full class name
    std::string type = "standard";  // "standard" or "home"
    int uid = 10000;
};

struct Display {
    int id = 0;
    int width = 0;   // current size (after any `wm size` override)
    int height = 0;
    int physical_width = 0;
    int physical_height = 0;
    int density = 0;
    int physical_density = 0;
    bool is_virtual = false;
    std::string user_rotation = "free";  // "free" or "lock N"
    bool ignore_orientation_request = false;
    bool system_decorations = true;
    bool power_on = true;
    std::string owner;            // scid of the server that created it
    std::vector<Task> tasks;      // top first
    boost::json::array controls;  // control messages received for this display, in order
    std::string typed;            // text that reached its focused app (bounded, latest kept)
    std::uint64_t controls_dropped = 0;  // oldest entries dropped to bound memory
};

struct PushedFile {
    std::uint64_t size = 0;
    std::string source;  // local file name as given to push
};

struct Installed {
    AppConfig app;
    std::vector<std::string> apk_paths;  // base.apk first
    bool from_install = false;           // installed with adb install (not part of the scenario)
    std::string base_sha256;             // what `sha256sum` says of base.apk
};

// A listening socket on 127.0.0.1 with its accept thread. Only that thread closes the socket.
struct Listener {
    int fd = -1;
    std::uint16_t port = 0;
    std::atomic<bool> closed{false};
    void stop();  // wakes the accept thread, which then closes the socket and ends
};

struct Forward {
    std::string serial;
    std::string local;   // "tcp:PORT"
    std::string remote;  // "localabstract:NAME"
    std::shared_ptr<Listener> listener;
};

struct Reverse {
    std::string serial;
    std::string remote;  // phone side, "tcp:8767"
    std::string local;   // PC side, "tcp:PORT"
    std::shared_ptr<Listener> listener;  // stands for the phone's port, on 127.0.0.1
};

struct PairingService {
    std::string name;       // mDNS instance name from the QR code
    std::string address;    // the phone's pairing address
    std::string password;   // from the QR code
};

struct PhoneState {
    PhoneConfig config;
    bool connected = false;
    int transport_id = 0;
    std::map<std::string, PushedFile> files;
    std::map<std::string, Installed> packages;
    std::map<int, Display> displays;
    int next_display_id = 2;
    int next_task_id = 40;
    std::vector<int> display_order;  // focus order, top first
    std::vector<PairingService> qr_services;
    boost::json::array intents;  // am start requests
    boost::json::array inputs;   // input keyevent/text/tap requests
    std::map<std::string, std::weak_ptr<ServerSession>> listening;  // "scrcpy_xxxxxxxx" -> server
    std::map<std::string, std::weak_ptr<ServerSession>> servers;    // scid -> running server
    // Each running server's sockets: "video"/"audio"/"control" -> "open", "dropped", "reset", "stalled".
    std::map<std::string, std::map<std::string, std::string>> streams;
    // Counts the times the phone was lost: whatever ran for it before a change ends.
    // Atomic: a command's output checks it while the state lock may be held.
    std::atomic<std::uint64_t> epoch{0};
    // A lost phone is off the network until `away_until`. adb lists it as offline and retries
    // until `retry_until`: back before then, it is a device again; else it is gone.
    std::optional<std::chrono::steady_clock::time_point> away_until;
    std::optional<std::chrono::steady_clock::time_point> retry_until;
    // The desktop viewer app opened by `am start` (the latest opening, also once it ended).
    std::shared_ptr<Viewer> viewer;
    int viewer_openings = 0;
};

// A terminal shell's PTY, registered while its adb process keeps `fd` (a daemon connection) open.
struct PtyEntry {
    std::string serial;
    int fd = -1;
};

class State {
public:
    explicit State(Scenario scenario);

    std::unique_lock<std::mutex> lock() { return std::unique_lock<std::mutex>(mutex_); }

    // Callers hold the lock for everything below.
    PhoneState* phone(const std::string& serial);
    void reset_phone(PhoneState& phone, const PhoneConfig& phone_config);
    Display* display(PhoneState& phone, int id);
    void focus(PhoneState& phone, int display_id);
    // Puts the package's task on top of the display (moving it there if it runs elsewhere).
    Task& start_task(PhoneState& phone, int display_id, const Installed& app);
    void remove_display(PhoneState& phone, int display_id, bool destroy_content);
    static void add_installed(PhoneState& phone, const AppConfig& app, bool from_install);
    // The phone drops off the network for `away` (Wi-Fi lost): its forwards and reverse tunnels
    // go, its running commands, servers and terminals end, and it is listed as offline while adb
    // retries it (the scenario's reconnect_ms).
    void lose(PhoneState& phone, std::chrono::milliseconds away);
    // Lost phones back on the network within adb's retries are devices again; those adb gave up
    // leave the device list.
    void expire_offline();
    static bool offline(const PhoneState& phone) { return phone.retry_until.has_value(); }
    // The state adb lists an attached phone in: offline while lost, else its scenario state.
    static std::string listed(const PhoneState& phone) { return offline(phone) ? "offline" : phone.config.state; }
    // Off the network: a connection to it is not answered.
    static bool away(const PhoneState& phone) {
        return phone.away_until && *phone.away_until > std::chrono::steady_clock::now();
    }
    // Stops and removes the forwards and reverse tunnels of one phone.
    void drop_tunnels(const std::string& serial);

    boost::json::object dump() const;
    // Appends to the command log; returns the entry's index for record_command_exit.
    std::size_t record_command(const std::vector<std::string>& args);
    void record_command_exit(std::size_t index, int status);

    Scenario scenario;
    std::map<std::string, PhoneState> phones;  // by serial, in address order
    std::vector<Forward> forwards;
    std::vector<Reverse> reverses;
    boost::json::array commands;
    std::size_t commands_dropped = 0;
    std::map<std::string, PtyEntry> ptys;  // PTY path -> its phone, while its shell runs
    // Viewers a new opening replaced, until their threads are joined.
    std::vector<std::shared_ptr<Viewer>> retired_viewers;
    int next_transport_id = 1;
    std::condition_variable changed;  // notified on every change tests may wait for

private:
    mutable std::mutex mutex_;
};

std::string launcher_package();

}  // namespace calvorinth::phonesim
