#pragma once
// One mirroring session: a phone app (or the phone's own screen) relayed to one browser
// window. It owns the scrcpy server child, the forward, the three sockets, the stream and
// display state, and its tasks; Bridge::sessions holds it from creation until its teardown
// has finished.

#include "common/async_mutex.hpp"
#include "common/json.hpp"
#include "common/process.hpp"
#include "failure.hpp"
#include "session_options.hpp"
#include "stream_format.hpp"
#include "task.hpp"
#include "ws_channel.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace calvorinth::bridge {

class Bridge;
using SteadyTime = std::chrono::steady_clock::time_point;

// A session without a WebSocket for this long is closed by the maintenance loop.
inline constexpr auto kDetachedLimit = std::chrono::seconds(30);
// Background clean-up records kept for diagnostics.
inline constexpr std::size_t kCleanupRecords = 20;

inline constexpr std::string_view kSessionClosedText = "Sesi sudah ditutup.";
inline constexpr std::string_view kControlNotReady = "Saluran kontrol Android belum siap.";
inline constexpr std::string_view kSessionFailed = "Sesi Android gagal. Periksa logs.";
// When the control socket breaks, how long the video stream may take to end too: when the whole
// server went away, the video reader's message says more. It is waited for only while the
// stream still runs.
inline constexpr auto kControlEndGrace = std::chrono::seconds(2);

// The control socket is gone or broke in the middle of a message: nothing more may be written
// to it, and the session cannot go on.
class ControlFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The phone's orientation settings of a virtual display before the bridge locked them.
struct OrientationRestore {
    std::string user_rotation;  // "free" or "lock N"
    bool ignore_orientation_request = false;
};

class Session : public SessionOptions, public std::enable_shared_from_this<Session> {
public:
    static constexpr int kMaxVideoInFlight = 6;
    static constexpr int kMaxConfigResendInFlight = 5;
    static constexpr int kMaxAudioInFlight = 8;
    static constexpr auto kKeyFrameInterval = std::chrono::milliseconds(1500);
    static constexpr auto kResizeInterval = std::chrono::milliseconds(400);
    // After RESIZE_DISPLAY the phone restarts its encoder by itself (after its own debounce):
    // no key frame is asked for meanwhile, which would restart it once more at the old size.
    static constexpr auto kResizeRestartWait = std::chrono::milliseconds(1000);

    Session(Bridge& bridge, SessionOptions options, std::string serial);
    ~Session();

    // Identity.
    std::string id;        // 16 lower-case hex characters
    std::uint32_t scid;    // 1 to 2147483646
    std::string serial;    // the selected phone at creation
    std::chrono::system_clock::time_point created;
    SteadyTime created_steady;

    // Server link.
    std::unique_ptr<ChildProcess> process;
    std::optional<int> port;
    std::optional<boost::asio::ip::tcp::socket> video_socket, audio_socket, control_writer;
    std::filesystem::path log;  // the session log, once opened
    bool log_open = false;

    // Browser link.
    std::shared_ptr<WsChannel> ws;
    std::optional<SteadyTime> detached_at;

    // Stream state.
    int width = 0, height = 0;
    std::string video_config;  // last configuration packet, kind byte and header included
    std::string audio_config;  // last Opus configuration packet, kind byte and header included
    bool config_sent = false;
    bool waiting_key = true;
    int video_in_flight = 0, audio_in_flight = 0;
    long video_dropped = 0, audio_dropped = 0;
    std::optional<SteadyTime> last_reset;
    std::optional<SteadyTime> restart_awaited;  // a resize was written; its new stream has not come yet
    bool audio_failed = false;                  // the phone's audio encoder failed (codec id 1)
    bool fatal = false;

    // Display state.
    std::optional<int> display_id;
    std::optional<OrientationRestore> orientation_restore;
    json::object orientation_status{{"type", "orientation"}, {"state", "app"}};
    bool visible = true;
    std::string effective_size;
    std::optional<SteadyTime> last_resize;  // none: no resize yet (minus infinity)
    AsyncMutex settings_lock;
    std::shared_ptr<Task> exit_probe;
    std::string exit_state = "not-checked";
    int pending_settings = 0;  // rotate/resize/visibility messages waiting for settings_lock

    // Flags.
    bool closed = false;
    bool screen_turned_off = false;  // this session switched the phone's own screen off
    bool app_launch_requested = false;
    std::string background_cleanup = "not-requested";

    Bridge& bridge() { return bridge_; }

    // {"id", "package", "label", "audio", "options"}.
    json::object description() const;
    // The session's entry in /api/diagnostics.
    json::object diagnostics() const;
    bool has_socket() const { return ws && ws->is_open(); }
    // The start sequence is running (a socket that went during it cannot be replaced yet).
    bool start_running() const { return starting_ && !starting_->done(); }

    // Lifecycle (session.cpp).
    // Runs the start sequence as a task of its own; fails with its text, or "Sesi sudah
    // ditutup." for a closed session.
    boost::asio::awaitable<void> start();
    // Idempotent teardown, shared by every caller; runs to its end even when a waiter is
    // cancelled.
    boost::asio::awaitable<void> close();
    // Starts the teardown without waiting for it.
    void close_in_background();
    // Ends the session after a fault: the page gets `message` as an error at once (marked
    // "audioFailed" after the phone's audio encoder failed), its socket is closed with 1011, and
    // the teardown starts.
    boost::asio::awaitable<void> fail(std::string message);
    // Runs `body` as a task of this session: the teardown cancels it and waits for its end.
    void spawn_task(boost::asio::awaitable<void> body);

    // Browser link (session_socket.cpp).
    // Sends a text message to the current socket; dropped when none is open.
    boost::asio::awaitable<void> notify(json::object message);

    // Control socket (media_relay.cpp): one whole message per write, in turn.
    boost::asio::awaitable<void> write_control(std::string bytes);
    // RESET_VIDEO, at most once per kKeyFrameInterval, and not while a resize's restart is awaited.
    // A broken control socket ends the session on its own task.
    boost::asio::awaitable<void> request_keyframe();
    // The failure of a start whose server ended: its version refused, or the general text.
    UserFailure server_ended() const;
    // Whether this session's server still runs and its control socket takes messages.
    bool control_usable();
    // The control socket broke: the session fails with the general text, unless the video stream
    // ends too and its reader says more.
    boost::asio::awaitable<void> control_failed();
    // After the control socket or the server ended: whether the video stream ends too within
    // kControlEndGrace (or another failure already ends the session). Its reader then tells the
    // page why.
    boost::asio::awaitable<bool> stream_ended_too();
    // The error a window gets as the session fails: `message`, and a note when the phone's
    // screen, switched off by this session, could not be switched back on.
    boost::asio::awaitable<std::string> ending_message(std::string message);

    // Display control (display_control.cpp).
    std::optional<int> own_display_id();
    boost::asio::awaitable<std::string> wm(std::string command, std::vector<std::string> arguments);
    // The display this session's server made, from the "New display" line of its log, which
    // the server writes once the stream has begun; fails when it does not come within 5 s.
    boost::asio::awaitable<void> learn_display_id();
    boost::asio::awaitable<void> configure_orientation();
    boost::asio::awaitable<void> restore_orientation();
    boost::asio::awaitable<void> resize(const json::value& width, const json::value& height);
    boost::asio::awaitable<void> rotate(const json::value& orientation);
    boost::asio::awaitable<void> set_visibility(const json::value& visible);
    boost::asio::awaitable<json::object> apply_settings(const json::object& body);
    void check_after_back();

private:
    friend class SessionRelay;
    boost::asio::awaitable<void> run_start();
    boost::asio::awaitable<void> teardown();
    boost::asio::awaitable<boost::asio::ip::tcp::socket> connect_socket(bool first);
    boost::asio::awaitable<void> clean_background_app();
    // The phone's screen back on once the last session that switched it off ends: through this
    // session's server, else another live one's on the phone. False when it may still be off.
    boost::asio::awaitable<bool> give_screen_back();
    void start_readers();
    boost::asio::awaitable<void> check_app_exit();
    boost::asio::awaitable<void> resize_to(std::string requested);

    // Media relay (media_relay.cpp).
    boost::asio::awaitable<void> video_reader();
    boost::asio::awaitable<void> audio_reader();
    boost::asio::awaitable<void> control_drain();
    boost::asio::awaitable<bool> send_video(std::string_view frame);

    Bridge& bridge_;
    AsyncMutex control_lock_;
    bool control_broken_ = false;
    bool failing_ = false;
    std::shared_ptr<Task> starting_;
    std::shared_ptr<Task> closing_;
    std::vector<std::shared_ptr<Task>> readers_;
    std::shared_ptr<Task> video_task_;
    std::shared_ptr<Task> audio_task_;
    std::vector<std::shared_ptr<Task>> tasks_;
    // `adb forward` was run: a forward may exist even when its port never became known.
    bool forward_requested_ = false;
};

}  // namespace calvorinth::bridge
