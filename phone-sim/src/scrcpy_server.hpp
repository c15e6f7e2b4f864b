#pragma once
// One running scrcpy-compatible server: it waits for the forwarded sockets, then streams a
// display as H.264 (and the sound), and applies the control messages it reads.

#include "ipc.hpp"
#include "screen.hpp"
#include "server_options.hpp"
#include "state.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace calvorinth::phonesim {

class ServerSession : public std::enable_shared_from_this<ServerSession> {
public:
    ServerSession(State& state, std::string serial, ServerOptions options, Output& out);
    ~ServerSession();

    // A connection arrived through a forward to this server's socket. False: not accepting.
    bool offer(int fd);
    // Runs until a socket closes, the stream breaks or the adb process goes away.
    int run();

private:
    struct View {
        bool valid = false;
        int width = 0, height = 0, density = 0;  // video size
        std::string title, package;
        std::uint32_t color = 0;
    };

    void info(const std::string& message);
    void warn(const std::string& message);
    void error(const std::string& message);
    void terminate();
    bool wait_for_sockets();
    int create_display();
    // Makes the display the stream shows once the codec id is out, as the encoding side does;
    // false (the server ends) when there is none.
    bool show_display();
    View view();
    bool write_record(int fd, std::uint64_t pts_flags, const std::string& payload);
    void video_loop();
    void audio_loop();
    void control_loop();
    void apply(const struct ControlMessage& message);
    void start_app(std::string name);
    // Text reaching the display's focused app: drawn, and kept in the phone's state.
    void type_text(const std::string& text);
    void erase_char();
    void publish_typed(std::string typed);
    // A RESIZE_DISPLAY whose debounce has run out, rounded down to the encoder's alignment.
    void apply_due_resize();
    void request_reset(bool client_resized);

    // Injected faults.
    // The phone was lost since the server started.
    bool lost();
    // Waits `duration` unless the server stops, its adb process goes or the phone is lost first (false).
    bool pause_for(std::chrono::milliseconds duration);
    HandshakeFaults handshake_faults();
    // The fault set for `socket` ("video", "audio", "control"), if any; with `count`, only once
    // that many packets (or control bytes) went through.
    std::optional<SocketFault> socket_fault(const std::string& socket);
    std::optional<SocketFault> socket_fault(const std::string& socket, std::uint64_t count);
    // Breaks `socket` as the fault says: drop or reset closes it (the peer sees the end or a
    // reset), stall keeps it open and waits for the server's end. Either way the caller stops.
    void break_socket(const std::string& socket, int fd, const SocketFault& fault);
    void close_socket(int fd, bool reset);
    void set_stream(const std::string& socket, const std::string& status);
    // Writes stream metadata (device name, codec id); false when the write failed or the cut
    // fault ended the socket on the way (then meta_cut_ is set).
    bool write_meta(int fd, std::string_view bytes);

    State& state_;
    std::string serial_;
    ServerOptions options_;
    Output& out_;
    std::string scid_text_;
    std::atomic<int> display_id_{-1};  // -1 until the encoding side has made the display

    struct PendingResize {
        int width = 0, height = 0;
        std::chrono::steady_clock::time_point due;
    };
    std::optional<PendingResize> pending_resize_;  // the control thread's own

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<int> pending_;  // accepted sockets not yet taken
    bool accepting_ = true;
    std::vector<int> sockets_;
    int video_fd_ = -1, audio_fd_ = -1, control_fd_ = -1;
    std::atomic<bool> stop_{false};
    bool failed_ = false;
    bool reset_pending_ = false;
    bool input_pending_ = false;  // input since the last frame: redraw now, as a real phone does
    bool client_resized_ = false;
    Scene scene_;
    std::uint64_t epoch_ = 0;  // the phone's epoch when the server started
    int meta_written_ = 0;
    bool meta_cut_ = false;
    std::chrono::steady_clock::time_point last_input_{};
    // Arrival of the first input the next frame shows (only when the scenario traces input).
    std::optional<std::chrono::system_clock::time_point> traced_input_;
    std::atomic<bool> trace_input_ = false;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

// The `list_apps=true` listing, as the server logs it.
std::string app_list_message(const PhoneState& phone);

}  // namespace calvorinth::phonesim
