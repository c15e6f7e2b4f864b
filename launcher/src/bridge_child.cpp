#include "bridge_child.hpp"

#include "health.hpp"

#include "common/path_text.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace calvorinth::launcher {
namespace asio = boost::asio;
namespace fs = std::filesystem;

void ExitSignal::raise() {
    {
        std::lock_guard guard(mutex_);
        raised_ = true;
    }
    changed_.notify_all();
}

bool ExitSignal::raised() const {
    std::lock_guard guard(mutex_);
    return raised_;
}

void ExitSignal::wait() const {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return raised_; });
}

bool ExitSignal::waitFor(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [this] { return raised_; });
}

BridgeChild::BridgeChild(std::unique_ptr<ChildProcess> process, std::unique_ptr<asio::io_context> io, Log& log)
    : io_(std::move(io)), process_(std::move(process)), pid_(process_->pid()) {
    asio::co_spawn(
        *io_,
        [this, &log]() -> asio::awaitable<void> {
            try {
                int status = co_await process_->wait();
                if (status != 0) log.line("Bridge: exit status " + std::to_string(status));
            } catch (const std::exception& error) {
                log.line(std::string("Bridge: ") + error.what());
            }
            signal_.raise();
        },
        asio::detached);
    watcher_ = std::thread([this] { io_->run(); });
}

BridgeChild::~BridgeChild() {
    if (!signal_.raised()) kill();
    watcher_.join();
    process_.reset();
}

void BridgeChild::kill() {
    // The child object belongs to the watcher's thread; once that has finished, the child has
    // ended and the posted kill is simply never run.
    asio::post(*io_, [this] { process_->kill(); });
}

ProcessOptions bridgeCommand(const fs::path& packageDirectory, const fs::path& stateDirectory, const fs::path& adb) {
    ProcessOptions options;
    options.program = packageDirectory / kBridgeProgram;
    options.working_directory = packageDirectory;
    options.stdout_sink = ProcessOptions::Sink::file;
    options.stderr_sink = ProcessOptions::Sink::file;
    options.output_file = stateDirectory / "bridge.log";
    options.environment = {
        {"PHONE_ADB", path_utf8(adb)},
        {"KOVANE_DESKTOP", "1"},
        {"KOVANE_STATE_DIR", path_utf8(stateDirectory)},
        {"KOVANE_NO_BROWSER", "1"},
    };
    return options;
}

std::unique_ptr<BridgeChild> startBridge(const ProcessOptions& command, Log& log) {
    auto io = std::make_unique<asio::io_context>();
    auto process = ChildProcess::start(io->get_executor(), command);
    return std::make_unique<BridgeChild>(std::move(process), std::move(io), log);
}

bool waitReady(Platform& platform, const BridgeChild& bridge, const Timing& timing) {
    for (int attempt = 1; attempt <= timing.readinessProbes; ++attempt) {
        if (healthy(platform, timing)) return true;
        if (bridge.exitSignal().raised()) return false;
        std::this_thread::sleep_for(timing.readinessPause);
    }
    return false;
}

void stopBridge(Platform& platform, const fs::path& stateDirectory, BridgeChild& bridge, const Timing& timing) {
    HttpRequest request;
    request.method = "POST";
    request.url = bridgeURL("/api/desktop-stop");
    request.headers = {{"X-Session", readSessionToken(stateDirectory)}, {"Content-Type", "application/json"}};
    request.body = "{}";
    request.timeout = timing.stopTimeout;
    request.bodyLimit = 4096;
    platform.http(request);  // the answer does not matter: the exit signal does
    if (bridge.exitSignal().waitFor(timing.stopGrace)) return;
    bridge.kill();
    bridge.exitSignal().wait();
}

}  // namespace calvorinth::launcher
