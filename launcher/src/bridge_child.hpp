#pragma once
// The bridge as the launcher's hidden child: start, readiness wait, exit watch and stop.

#include "constants.hpp"
#include "log.hpp"
#include "platform.hpp"

#include "common/process.hpp"

#include <boost/asio/io_context.hpp>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

namespace calvorinth::launcher {

// Raised once when the bridge process has ended; stays raised; any number of waiters see it.
class ExitSignal {
public:
    void raise();
    bool raised() const;
    void wait() const;
    // True when raised within `timeout`.
    bool waitFor(std::chrono::milliseconds timeout) const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool raised_ = false;
};

class BridgeChild {
public:
    // Starts the watcher: it waits for the child's end, logs "Bridge:" and the exit error when
    // there is one, then raises the exit signal, exactly once.
    BridgeChild(std::unique_ptr<ChildProcess> process, std::unique_ptr<boost::asio::io_context> io, Log& log);
    // A child that still runs here is killed: no bridge outlives its supervisor's object.
    ~BridgeChild();
    BridgeChild(const BridgeChild&) = delete;
    BridgeChild& operator=(const BridgeChild&) = delete;

    const ExitSignal& exitSignal() const { return signal_; }
    long pid() const { return pid_; }
    // Forced termination; harmless when the child has already ended.
    void kill();

private:
    std::unique_ptr<boost::asio::io_context> io_;  // runs on the watcher thread only
    std::unique_ptr<ChildProcess> process_;
    long pid_;
    ExitSignal signal_;
    std::thread watcher_;
};

// `<package>\bridge.exe`, no arguments, working directory the package, output appended to
// `<state>\bridge.log`, and the four variables that put the bridge into launcher mode.
ProcessOptions bridgeCommand(const std::filesystem::path& packageDirectory,
                             const std::filesystem::path& stateDirectory, const std::filesystem::path& adb);

// Throws std::system_error when the program cannot be started.
std::unique_ptr<BridgeChild> startBridge(const ProcessOptions& command, Log& log);

// Up to `readinessProbes` health probes with a pause after each failed one; stops early when
// the bridge has ended.
bool waitReady(Platform& platform, const BridgeChild& bridge, const Timing& timing = {});

// Asks the bridge to stop (desktop-stop with the token of runtime.json), gives it the grace
// period, then kills it; returns once the exit signal is raised.
void stopBridge(Platform& platform, const std::filesystem::path& stateDirectory, BridgeChild& bridge,
                const Timing& timing = {});

}  // namespace calvorinth::launcher
