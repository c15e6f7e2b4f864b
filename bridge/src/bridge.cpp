#include "bridge.hpp"

#include "adb_setup.hpp"
#include "constants.hpp"
#include "failure.hpp"
#include "session.hpp"
#include "task.hpp"

#include "logging.hpp"

#include <cstdlib>

namespace calvorinth::bridge {
namespace asio = boost::asio;
namespace fs = std::filesystem;

BridgeConfig BridgeConfig::from_environment(const fs::path& root) {
    BridgeConfig config;
    config.root = root;
    config.adb = locate_adb(root, AdbEnvironment::from_process());
    const char* desktop = std::getenv("KOVANE_DESKTOP");
    const char* state = std::getenv("KOVANE_STATE_DIR");
    if (desktop && std::string_view(desktop) == "1" && state && *state) config.state_dir = fs::path(state);
    const char* no_browser = std::getenv("KOVANE_NO_BROWSER");
    config.open_browser = !(no_browser && std::string_view(no_browser) == "1");
    return config;
}

Bridge::Bridge(asio::any_io_executor executor, BridgeConfig config, std::string token)
    : executor_(std::move(executor)),
      config_(std::move(config)),
      token_(std::move(token)),
      adb_(config_.adb),
      desktop_link_(config_.state_dir) {}

asio::awaitable<void> Bridge::ensure_server() {
    if (serial.empty()) throw UserFailure(std::string(text::kNoPhone));
    auto held = co_await server_lock.lock();
    if (uploaded.contains(serial)) co_return;
    const std::string phone = serial;
    co_await adb_.run(arguments("-s", phone, "push", (config_.root / std::string(kServerComponent)).string(),
                                kServerOnPhone),
                      40s);
    uploaded.insert(phone);
}

std::vector<std::string> Bridge::shell_args(const std::vector<std::string>& options) const {
    std::vector<std::string> args = {"-s",
                                     serial,
                                     "shell",
                                     "CLASSPATH=" + std::string(kServerOnPhone),
                                     "app_process",
                                     "/",
                                     std::string(kServerClass),
                                     std::string(kScrcpyVersion)};
    args.insert(args.end(), options.begin(), options.end());
    return args;
}

std::shared_ptr<Session> Bridge::find_session(std::string_view id) const {
    for (const auto& session : sessions)
        if (session->id == id) return session;
    return nullptr;
}

void Bridge::remove_session(const Session* session) {
    std::erase_if(sessions, [session](const auto& entry) { return entry.get() == session; });
}

json::array Bridge::recoverable_sessions() const {
    json::array list;
    for (const auto& session : sessions)
        if (!session->closed && session->process && !session->has_socket() && !session->start_running())
            list.push_back(session->description());
    return list;
}

json::array Bridge::session_diagnostics() const {
    json::array list;
    for (const auto& session : sessions) list.push_back(session->diagnostics());
    return list;
}

void Bridge::add_cleanup_record(json::object record) {
    background_cleanup.push_back(std::move(record));
    while (background_cleanup.size() > kCleanupRecords) background_cleanup.pop_front();
}

json::array Bridge::background_cleanup_records() const {
    return json::array(background_cleanup.begin(), background_cleanup.end());
}

namespace {

asio::awaitable<void> join_all(const std::vector<std::shared_ptr<Task>>& tasks) {
    for (const auto& task : tasks) co_await task->join();
}

}  // namespace

asio::awaitable<void> Bridge::close_session_sockets() {
    std::vector<std::shared_ptr<Task>> closing;
    for (const auto& session : sessions)
        if (auto channel = session->ws)
            closing.push_back(Task::spawn(executor_, channel->close(boost::beast::websocket::close_code::going_away)));
    co_await join_all(closing);
}

asio::awaitable<void> Bridge::close_all_sessions() {
    std::vector<std::shared_ptr<Task>> closing;
    for (const auto& session : std::vector<std::shared_ptr<Session>>(sessions))
        closing.push_back(Task::spawn(executor_, session->close()));
    co_await join_all(closing);
}

asio::awaitable<void> Bridge::maintain() {
    const auto now = std::chrono::steady_clock::now();
    // An expired QR pairing is dropped unless a pairing request holds the record right now.
    if (qr_pairing && now >= qr_pairing->expires) {
        if (AsyncLock held = pairing_lock.try_lock(); held.owns()) qr_pairing.reset();
    }
    for (const auto& session : std::vector<std::shared_ptr<Session>>(sessions)) {
        if (session->closed || session->ws) continue;
        const auto since = session->detached_at.value_or(session->created_steady);
        if (now - since > kDetachedLimit) {
            log::info("Session " + session->id + " had no window for 30 s; closing it.");
            session->close_in_background();
        }
    }
    co_return;
}

}  // namespace calvorinth::bridge
