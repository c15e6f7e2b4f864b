#pragma once
// Sessions under test: the simulated phone (its adb, its control tool and a fresh state
// folder per test), a bridge in-process that drives it, and a WebSocket client that plays the
// browser window. Compiled once, in session_harness.cpp, for every test program.

#include "constants.hpp"
#include "harness.hpp"

#include <boost/beast/websocket.hpp>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <deque>

#include <fcntl.h>
#include <sys/wait.h>

namespace calvorinth::bridge::testing {

namespace websocket = beast::websocket;
using namespace std::chrono_literals;

// CALVORINTH_REAL_ADB=1 (tests/scripts/real-adb-bridge.sh, inside a network namespace of the
// script's own with 198.18.0.N on its loopback): the bridge reaches the simulated phones through
// Google's adb client and each phone's device-side daemon at its address, instead of through the
// simulator's own command.
bool real_adb();
// Addresses of the tests' pretend network 192.168.1.0/24 as the bridge reaches them: in real-adb
// mode each phone 192.168.1.N is at 198.18.0.(N - 63), which the script's namespace holds
// (65 becomes 2). Every such address in `text` is rewritten.
std::string on_test_network(const std::string& text);
inline const std::string kPhone = on_test_network("192.168.1.65:45173");
// Five of the test scenario's apps, one for each window a bench opens.
inline constexpr const char* kFivePackages[] = {"org.example.notes", "org.example.maps", "org.example.music",
                                                "org.example.calendar", "org.example.weather"};

std::string run_command(const std::string& command);

// The simulated phone of one test: its own state folder and scenario.
class PhoneSim {
public:
    explicit PhoneSim(const std::string& name, const std::string& extra_scenario = "");
    ~PhoneSim();
    PhoneSim(const PhoneSim&) = delete;
    PhoneSim& operator=(const PhoneSim&) = delete;

    // The simulator's own adb command, which tests also use to look at the phone.
    fs::path adb() const { return build_ / "phone-sim" / "adb"; }
    bool available() const;
    // The body of a shell script that stands in for adb in the bridge's folder: the simulator's
    // command, or in real-adb mode Google's adb with `pair` and `mdns` (which version 29 lacks)
    // passed to the simulator's.
    std::string adb_script() const;
    // That script as a file, for a bridge run as a program (PHONE_ADB).
    fs::path bridge_adb() const { return home_ / "bridge-adb"; }

    std::string ctl(const std::string& arguments) const;
    json::object dump() const;
    // Control messages the session's displays received, by type name, in order.
    std::vector<json::object> controls(bool phone_display = false) const;
    // The hex of each `type` message one display received.
    std::vector<std::string> display_hex(std::string_view type, long long display) const;
    // Forwards the phone's adb holds, and scrcpy servers running on it.
    // In real-adb mode the forwards are Google's adb's (those the phone's daemon makes for each
    // stream of its own are its business).
    std::size_t forwards() const;
    std::size_t servers() const;
    std::vector<std::string> control_hex(std::string_view type, bool phone_display = false) const;

private:
    static fs::path real_adb_wrapper();
    // Each network phone's device-side daemon at its address, and a fresh adb server of this
    // test's own (its port and HOME, so that adb's key stays out of the user's home).
    void start_daemons();
    bool start_daemon(const std::string& address);
    void stop_daemons();
    static std::string read_text(const fs::path& path);

    fs::path home_;
    fs::path build_;
    std::vector<pid_t> daemons_;
    bool daemons_ok_ = false;
};

// One message from the bridge.
struct WsMessage {
    bool binary = false;
    std::string data;
    json::object json() const;
    std::string type() const;
    // For video frames: the kind byte and the flags of the 12-byte header.
    int kind() const { return data.empty() ? -1 : static_cast<unsigned char>(data[0]); }
    bool config() const { return data.size() > 1 && (static_cast<unsigned char>(data[1]) & 0x40); }
    bool key() const { return data.size() > 1 && (static_cast<unsigned char>(data[1]) & 0x20); }
};

// A browser window's WebSocket, driven from the test thread.
class WsClient {
public:
    WsClient(unsigned short port, const std::string& target);
    ~WsClient();

    bool upgraded() const { return upgraded_; }
    unsigned status() const { return response_.result_int(); }
    std::string response_body() const { return response_.body(); }
    std::optional<unsigned short> close_code() const { return close_code_; }
    std::string close_reason() const { return close_reason_; }
    bool ended() const { return ended_; }

    void send(const json::object& message);
    void send_text(const std::string& text);
    void ack(int count = 1);

    // The next message within `limit`; nothing on timeout or when the connection ended.
    std::optional<WsMessage> next(std::chrono::milliseconds limit = 5000ms);

    // Reads until a text message of `type`; binary frames are acknowledged on the way when
    // `ack_video` is set. Text messages passed over are kept in `seen`.
    std::optional<WsMessage> until(const std::string& type, std::chrono::milliseconds limit = 10000ms,
                                   bool ack_video = true);

    // Reads until a binary frame matching `wanted`.
    template <typename Wanted>
    std::optional<WsMessage> until_frame(Wanted wanted, std::chrono::milliseconds limit = 10000ms, bool ack_video = true) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            auto message = next(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
            if (!message) return std::nullopt;
            if (!message->binary) {
                seen.push_back(*message);
                continue;
            }
            if (wanted(*message)) return message;
            if (ack_video) acknowledge(*message);
        }
        return std::nullopt;
    }

    // Reads everything until the bridge ends the connection.
    bool wait_end(std::chrono::milliseconds limit = 10000ms);

    void close();

    std::vector<WsMessage> seen;
    // Video key frames read so far, those passed over while waiting for something else included.
    std::size_t key_frames = 0;

private:
    // A video frame's ack, or an audio packet's.
    void acknowledge(const WsMessage& frame);
    WsMessage pop();
    void start_read();

    asio::io_context io_;
    websocket::stream<beast::tcp_stream> ws_;
    websocket::response_type response_;
    beast::flat_buffer buffer_;
    std::deque<WsMessage> queue_;
    bool upgraded_ = false;
    bool reading_ = false;
    bool ended_ = false;
    std::optional<unsigned short> close_code_;
    std::string close_reason_;
};

// A bridge connected to the simulated phone, its app list loaded.
class SessionBench {
public:
    explicit SessionBench(const std::string& name, const std::string& extra_scenario = "");

    bool connect();

    // POST /api/sessions; the reply's JSON.
    Reply open(const std::string& body) { return bridge->post("/api/sessions", body); }
    std::string open_id(const std::string& body);

    std::unique_ptr<WsClient> socket(const std::string& id);

    std::size_t session_count();
    json::object bench_state();

    // Opens a session and its socket and reads until the first key frame.
    std::pair<std::string, std::unique_ptr<WsClient>> running(const std::string& body);

    json::object diagnostics_of(const std::string& id);

    PhoneSim phone;
    std::unique_ptr<BridgeHarness> bridge;
};

}  // namespace calvorinth::bridge::testing
