#pragma once
// The phone viewer app for the PC's screen, once `am start` opened it: it fetches pictures from
// the desktop host through the phone's reverse tunnel of port 8767, ten a second at most, and
// posts input commands in order on one worker, as the app does. Each opening is one Viewer; a
// new opening pauses the previous one. Its threads only ever connect to 127.0.0.1.

#include "state.hpp"

#include <boost/json.hpp>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace calvorinth::phonesim {

inline constexpr const char* kViewerPackage = "app.calvorinth.desktopmirror";
inline constexpr const char* kViewerPort = "tcp:8767";  // the phone's side of the reverse tunnel

// What one request of the viewer came to: the HTTP status when the host answered, else why not.
struct ViewerResult {
    std::optional<int> status;
    std::string error;  // empty when the host answered with a 2xx status
};

class Viewer {
public:
    Viewer(State& state, std::string serial, const std::string& token, const std::string& language, int generation);
    ~Viewer();
    Viewer(const Viewer&) = delete;
    Viewer& operator=(const Viewer&) = delete;

    void start();
    // The app leaves the foreground for good (a new launch replaced it): polling stops and the
    // "release" command still goes out before the worker ends.
    void pause(const std::string& reason);
    // The app's process is gone: everything stops at once, nothing more is sent.
    void kill(const std::string& reason);
    // Both threads have done their last work (join() then returns at once).
    bool finished() const { return live_threads_ == 0; }
    void join();

    // An input command's JSON body, posted to /input as given; waits for its outcome.
    ViewerResult input(const std::string& body);
    // The Disconnect button: "release", then POST /stop; waits for the stop's outcome.
    ViewerResult disconnect();

    boost::json::object dump() const;

private:
    struct Task {
        std::string path;   // "/input" or "/stop"
        std::string body;
        std::string token;  // the token when queued; empty: the one current when it runs
        bool record = true;
        std::shared_ptr<std::promise<ViewerResult>> done;
    };
    struct Texts;

    void frame_loop();
    void control_loop();
    // Queues a task on the control worker; on a full queue, the waiting tasks give way to one
    // "release". Caller holds mutex_.
    void submit(Task task);
    // `command` of the app: a request with the token of this moment, nothing without one.
    void queue_input(const std::string& body, std::shared_ptr<std::promise<ViewerResult>> done = nullptr);
    void drop_waiting(const std::string& why);
    // Stops the frame loop and queues "release"; caller holds mutex_.
    void pause_locked(const std::string& reason);
    ViewerResult request(const std::string& method, const std::string& path, const std::optional<std::string>& body,
                         const std::string& token, bool control, std::string* payload);
    // Sleeps unless the frame loop is told to stop first (false).
    bool rest_while_running(int ms);
    void end(const std::string& reason);
    const Texts& texts() const;

    State& state_;
    const std::string serial_;
    const int generation_;
    const bool indonesian_;

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::string token_;  // empty: no session
    std::atomic<bool> running_{false};
    std::atomic<bool> killed_{false};
    bool closing_ = false;  // the worker ends once its queue is empty
    std::deque<Task> tasks_;
    std::thread frames_, control_;
    std::mutex join_mutex_;  // the daemon's two ways out may both join
    std::atomic<int> live_threads_{0};

    // What the dump shows.
    std::string status_line_;
    std::optional<std::string> ended_;
    std::uint64_t frames_seen_ = 0, frame_requests_ = 0, last_frame_bytes_ = 0;
    int width_ = 0, height_ = 0;
    std::optional<int> last_status_;
    std::optional<std::string> last_error_;
    boost::json::array inputs_;
    std::uint64_t inputs_dropped_ = 0;
    boost::json::value stop_ = nullptr;
};

// The caller holds the state lock for these three.
// The viewer opened with its launch extras, taking over from the phone's previous one.
void open_viewer(State& state, PhoneState& phone, const std::string& token, const std::string& language);
// The app's process ended (uninstalled, updated, force-stopped, the phone lost or disconnected).
void end_viewer(State& state, PhoneState& phone, const std::string& reason);
boost::json::value viewer_dump(const PhoneState& phone);

// Without the state lock: ends every viewer and waits for its threads (the daemon is leaving).
void stop_viewers(State& state);

}  // namespace calvorinth::phonesim
