#include "viewer.hpp"

#include "http_client.hpp"
#include "jpeg.hpp"

#include <algorithm>
#include <chrono>
#include <regex>

namespace calvorinth::phonesim {

namespace json = boost::json;

namespace {

constexpr std::size_t kMaxWaitingCommands = 32;   // the app's control queue
constexpr int kFailuresToGiveUp = 3;               // picture requests failing in a row
constexpr int kFramePauseMs = 100;                 // after a picture was handed over
constexpr int kRetryPauseMs = 500;                 // after a failed picture request
constexpr std::size_t kInputsKept = 200;           // in the dump
constexpr std::size_t kBodyShown = 16384;          // of each input body, in the dump
constexpr std::size_t kRetiredKept = 16;           // replaced viewers still sending their release
constexpr auto kResultWait = std::chrono::seconds(60);
const char* const kRelease = R"({"action":"release","x":0,"y":0})";
const char* const kOverflowRelease = R"({"action":"release"})";

json::value optional_value(const std::optional<int>& v) { return v ? json::value(*v) : json::value(nullptr); }
json::value optional_value(const std::optional<std::string>& v) {
    return v ? json::value(*v) : json::value(nullptr);
}

json::object result_json(const ViewerResult& r) {
    return {{"status", optional_value(r.status)},
            {"error", r.error.empty() ? json::value(nullptr) : json::value(r.error)}};
}

ViewerResult await(std::future<ViewerResult>& future) {
    if (future.wait_for(kResultWait) != std::future_status::ready) return {std::nullopt, "no outcome in time"};
    return future.get();
}

}  // namespace

// The status line's texts.
struct Viewer::Texts {
    const char* no_session;
    const char* connecting;
    const char* title;
    const char* lost;
    const char* input_failed;
    const char* stopped;
};

const Viewer::Texts& Viewer::texts() const {
    static const Texts english{
        "Click Mirror Desktop Screen on the PC, then Open on phone.",
        "Connecting to desktop\u2026",
        "Calvorinth \u00b7 Mirror Desktop Screen",
        "Disconnected. Open a new session from the PC.",
        "Windows rejected input or the connection was lost.",
        "Session stopped. Start again from the PC.",
    };
    static const Texts indonesian{
        "Klik Mirror Desktop Screen di PC, lalu pilih Buka di HP.",
        "Menghubungkan desktop\u2026",
        "Calvorinth \u00b7 Mirror Desktop Screen",
        "Koneksi terputus. Buka kembali sesi dari PC.",
        "Input ditolak Windows atau koneksi terputus.",
        "Sesi dihentikan. Mulai lagi dari PC.",
    };
    return indonesian_ ? indonesian : english;
}

Viewer::Viewer(State& state, std::string serial, const std::string& token, const std::string& language,
               int generation)
    : state_(state), serial_(std::move(serial)), generation_(generation), indonesian_(language == "id") {
    static const std::regex valid("[A-Za-z0-9_-]{32,100}");
    if (std::regex_match(token, valid)) token_ = token;
}

Viewer::~Viewer() {
    kill("ended");
    join();
}

void Viewer::start() {
    std::lock_guard lock(mutex_);
    if (token_.empty()) {
        status_line_ = texts().no_session;
        ended_ = "no-session";
        return;
    }
    running_ = true;
    status_line_ = texts().connecting;
    live_threads_ = 2;
    control_ = std::thread([this] { control_loop(); });
    frames_ = std::thread([this] { frame_loop(); });
}

void Viewer::join() {
    std::lock_guard lock(join_mutex_);
    if (frames_.joinable()) frames_.join();
    if (control_.joinable()) control_.join();
}

void Viewer::end(const std::string& reason) {
    running_ = false;
    if (!ended_) ended_ = reason;
    wake_.notify_all();
}

void Viewer::pause_locked(const std::string& reason) {
    end(reason);
    drop_waiting("dropped: the viewer paused");
    queue_input(kRelease);
}

void Viewer::pause(const std::string& reason) {
    std::lock_guard lock(mutex_);
    if (killed_) return;
    pause_locked(reason);
    closing_ = true;
    wake_.notify_all();
}

void Viewer::kill(const std::string& reason) {
    std::lock_guard lock(mutex_);
    if (killed_) return;
    killed_ = true;
    closing_ = true;
    end(reason);
}

void Viewer::drop_waiting(const std::string& why) {
    for (auto& task : tasks_)
        if (task.done) task.done->set_value({std::nullopt, why});
    tasks_.clear();
}

void Viewer::submit(Task task) {
    if (closing_) {
        if (task.done) task.done->set_value({std::nullopt, "the viewer has ended"});
        return;
    }
    if (tasks_.size() >= kMaxWaitingCommands) {
        // As the app's executor: a full queue refuses the task, and what waits gives way to one
        // release sent with whatever token is current then.
        drop_waiting("dropped: the viewer's command queue overflowed");
        if (task.done) task.done->set_value({std::nullopt, "dropped: the viewer's command queue was full"});
        tasks_.push_back(Task{"/input", kOverflowRelease, "", false, nullptr});
    } else {
        tasks_.push_back(std::move(task));
    }
    wake_.notify_all();
}

void Viewer::queue_input(const std::string& body, std::shared_ptr<std::promise<ViewerResult>> done) {
    if (token_.empty()) {
        if (done) done->set_value({std::nullopt, "No session"});
        return;
    }
    // Only a command of the user's reports its failure on the status line: the release the app
    // sends on its own as a session ends would otherwise replace the text saying why it ended.
    const bool report = done != nullptr;
    submit(Task{"/input", body, token_, report, std::move(done)});
}

ViewerResult Viewer::input(const std::string& body) {
    std::future<ViewerResult> future;
    {
        std::lock_guard lock(mutex_);
        if (killed_ || !running_) return {std::nullopt, "the viewer is not running"};
        auto done = std::make_shared<std::promise<ViewerResult>>();
        future = done->get_future();
        queue_input(body, std::move(done));
    }
    return await(future);
}

ViewerResult Viewer::disconnect() {
    std::future<ViewerResult> future;
    {
        std::lock_guard lock(mutex_);
        if (killed_ || token_.empty()) return {std::nullopt, "the viewer has no session"};
        const std::string remembered = token_;
        pause_locked("stopped");
        auto done = std::make_shared<std::promise<ViewerResult>>();
        future = done->get_future();
        submit(Task{"/stop", "", remembered, false, std::move(done)});
        token_.clear();
        status_line_ = texts().stopped;
        closing_ = true;
        wake_.notify_all();
    }
    return await(future);
}

ViewerResult Viewer::request(const std::string& method, const std::string& path,
                             const std::optional<std::string>& body, const std::string& token, bool control,
                             std::string* payload) {
    if (token.empty()) return {std::nullopt, "No session"};
    std::uint16_t port = 0;
    std::string agent;
    {
        auto lock = state_.lock();
        PhoneState* phone = state_.phone(serial_);
        if (phone && phone->connected && !State::offline(*phone)) {
            for (const auto& r : state_.reverses)
                if (r.serial == serial_ && r.remote == kViewerPort && r.listener) port = r.listener->port;
            agent = "Dalvik/2.1.0 (Linux; U; Android " + phone->config.android + "; " + phone->config.model +
                    " Build/" + phone->config.product + ")";
        }
    }
    // Nothing listens on the phone's port 8767 without the tunnel.
    if (port == 0) return {std::nullopt, "Failed to connect to /127.0.0.1:8767"};
    HttpRequest r;
    r.method = method;
    r.path = path;
    r.headers.emplace_back("Authorization", "Bearer " + token);
    if (body) r.headers.emplace_back("Content-Type", "application/json");
    r.headers.emplace_back("Host", "127.0.0.1:8767");
    r.headers.emplace_back("Connection", "Keep-Alive");
    r.headers.emplace_back("User-Agent", agent);
    r.body = body;
    // A picture request is abandoned as soon as its loop should stop; commands go on until the
    // process itself is gone.
    auto cancelled = [this, control] { return killed_.load() || (!control && !running_.load()); };
    HttpReply reply = http_exchange(port, r, HttpLimits{}, cancelled);
    ViewerResult result;
    if (reply.answered) result.status = reply.status;
    result.error = reply.error == "Connection refused" ? "Failed to connect to /127.0.0.1:8767" : reply.error;
    if (payload) *payload = std::move(reply.body);
    return result;
}

bool Viewer::rest_while_running(int ms) {
    std::unique_lock lock(mutex_);
    return !wake_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return !running_ || killed_; });
}

void Viewer::frame_loop() {
    std::string token;
    {
        std::lock_guard lock(mutex_);
        token = token_;
    }
    int failures = 0;
    while (running_) {
        std::string picture;
        ViewerResult r = request("GET", "/frame", std::nullopt, token, false, &picture);
        std::optional<ImageSize> size;
        if (r.error.empty()) {
            size = jpeg_size(picture);
            if (!size) r.error = "Invalid frame";
        }
        {
            std::lock_guard lock(mutex_);
            if (!running_) break;  // stopped meanwhile: the answer is stale
            ++frame_requests_;
            if (r.status) last_status_ = r.status;
            if (r.error.empty()) {
                if (++frames_seen_ == 1) status_line_ = texts().title;
                last_frame_bytes_ = picture.size();
                width_ = size->width;
                height_ = size->height;
                last_error_.reset();
                failures = 0;
            } else {
                last_error_ = r.error;
                if (++failures >= kFailuresToGiveUp) {
                    end("connection-lost");
                    status_line_ = texts().lost;
                    queue_input(kRelease);
                    break;
                }
            }
        }
        rest_while_running(r.error.empty() ? kFramePauseMs : kRetryPauseMs);
    }
    --live_threads_;
}

void Viewer::control_loop() {
    while (true) {
        Task task;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return killed_ || !tasks_.empty() || closing_; });
            if (killed_ || tasks_.empty()) break;
            task = std::move(tasks_.front());
            tasks_.pop_front();
            if (task.token.empty()) task.token = token_;
        }
        ViewerResult result = request("POST", task.path, task.body, task.token, true, nullptr);
        {
            std::lock_guard lock(mutex_);
            if (task.path == "/stop") {
                stop_ = result_json(result);
            } else {
                json::object entry = result_json(result);
                entry["body"] = task.body.substr(0, kBodyShown);
                entry["bytes"] = task.body.size();
                inputs_.push_back(std::move(entry));
                if (inputs_.size() > kInputsKept) {
                    inputs_.erase(inputs_.begin());
                    ++inputs_dropped_;
                }
                if (!result.error.empty() && task.record && !killed_) status_line_ = texts().input_failed;
            }
        }
        if (task.done) task.done->set_value(result);
    }
    {
        std::lock_guard lock(mutex_);
        drop_waiting("the viewer has ended");
    }
    --live_threads_;
}

json::object Viewer::dump() const {
    std::lock_guard lock(mutex_);
    return {{"generation", generation_},
            {"running", running_.load()},
            {"session", !token_.empty()},
            {"language", indonesian_ ? "id" : "en"},
            {"status_line", status_line_},
            {"frames", frames_seen_},
            {"frame_requests", frame_requests_},
            {"last_frame_bytes", last_frame_bytes_},
            {"width", width_},
            {"height", height_},
            {"last_status", optional_value(last_status_)},
            {"last_error", optional_value(last_error_)},
            {"inputs", inputs_},
            {"inputs_dropped", inputs_dropped_},
            {"stop", stop_},
            {"ended", optional_value(ended_)}};
}

namespace {

// Joins replaced viewers that are done; too many still busy are cut short.
void reap(State& state) {
    auto& retired = state.retired_viewers;
    std::erase_if(retired, [](const std::shared_ptr<Viewer>& v) {
        if (!v->finished()) return false;
        v->join();
        return true;
    });
    for (std::size_t i = 0; i + kRetiredKept < retired.size(); ++i) retired[i]->kill("replaced");
}

}  // namespace

void open_viewer(State& state, PhoneState& phone, const std::string& token, const std::string& language) {
    reap(state);
    if (phone.viewer) {
        phone.viewer->pause("replaced");
        state.retired_viewers.push_back(std::move(phone.viewer));
    }
    phone.viewer = std::make_shared<Viewer>(state, phone.config.address, token, language, ++phone.viewer_openings);
    phone.viewer->start();
    state.changed.notify_all();
}

void end_viewer(State& state, PhoneState& phone, const std::string& reason) {
    reap(state);
    if (phone.viewer) phone.viewer->kill(reason);
    state.changed.notify_all();
}

json::value viewer_dump(const PhoneState& phone) {
    return phone.viewer ? json::value(phone.viewer->dump()) : json::value(nullptr);
}

void stop_viewers(State& state) {
    std::vector<std::shared_ptr<Viewer>> all;
    {
        auto lock = state.lock();
        for (auto& [serial, phone] : state.phones)
            if (phone.viewer) all.push_back(phone.viewer);
        all.insert(all.end(), state.retired_viewers.begin(), state.retired_viewers.end());
        state.retired_viewers.clear();
        for (auto& v : all) v->kill("shutdown");
    }
    for (auto& v : all) v->join();
}

}  // namespace calvorinth::phonesim
