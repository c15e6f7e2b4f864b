#include "startup.hpp"

#include "adb.hpp"
#include "bridge_child.hpp"
#include "consent.hpp"
#include "files.hpp"
#include "health.hpp"
#include "install.hpp"
#include "link.hpp"
#include "log.hpp"

#include "common/path_text.hpp"

#include <algorithm>
#include <optional>

namespace calvorinth::launcher {
namespace fs = std::filesystem;

namespace {

bool samePath(const fs::path& a, const fs::path& b) {
    auto folded = [](const fs::path& path) {
        std::string text = path_utf8(path.lexically_normal());
        std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
        return text;
    };
    return folded(a) == folded(b);
}

// The startup lock: released at most once, whichever path comes first; the handle closes with
// this object.
class HeldLock {
public:
    explicit HeldLock(std::unique_ptr<StartupLock> lock) : lock_(std::move(lock)) {}
    ~HeldLock() { release(); }
    HeldLock(const HeldLock&) = delete;
    HeldLock& operator=(const HeldLock&) = delete;
    bool acquire(std::chrono::milliseconds timeout) { return held_ = lock_->acquire(timeout); }
    void release() {
        if (held_) lock_->release();
        held_ = false;
    }

private:
    std::unique_ptr<StartupLock> lock_;
    bool held_ = false;
};

struct CommandLine {
    bool installed = false;
    std::optional<linkRequest> link;
};

class Sequence {
public:
    Sequence(Platform& platform, Log& log, const Timing& timing) : p_(platform), log_(log), timing_(timing) {}

    void run(const fs::path& state, const std::vector<std::string>& arguments) {
        auto executable = p_.executablePath();
        if (!executable.ok()) return fail(executable.error());
        auto commandLine = readCommandLine(arguments, executable.value());
        if (!commandLine) return;
        const std::optional<linkRequest>& link = commandLine->link;

        if (!commandLine->installed) {
            auto installed = install(p_, executable.value(), state);
            if (!installed.ok()) {
                log_.line(installed.error());
                return fail("Pemasangan Calvorinth gagal: " + installed.error());
            }
            if (!samePath(executable.value(), installed.value())) return relaunch(installed.value(), link);
        }

        if (link) {
            if (Error error = approve(p_, log_, state, *link)) return warn(*error);
        }

        auto created = p_.createStartupLock();
        if (!created) return fail("Kunci startup Calvorinth gagal.");
        HeldLock lock(std::move(created));
        if (!lock.acquire(timing_.startupLockWait)) {
            return warn("Calvorinth sedang disiapkan. Coba Buka Calvorinth lagi sebentar.");
        }

        if (healthy(p_, timing_)) {
            lock.release();
            if (link) {
                if (Error error = writeTicket(state, *link)) fail(*error);
            }
            return;
        }

        if (p_.tcpConnects(kBridgeHost, kBridgePort, timing_.portProbe)) {
            return warn("Port 8766 sedang dipakai penghubung versi lama atau aplikasi lain. Simpan pekerjaan, "
                        "hentikan penghubung lama, lalu buka Calvorinth kembali.");
        }

        auto adb = adbPath(p_, state, timing_);
        if (!adb.ok()) {
            log_.line(adb.error());
            return fail(adb.error());
        }

        fs::path bridgeLog = state / "bridge.log";
        auto logHandle = p_.openAppend(bridgeLog);  // the launcher's own handle, kept to the end
        if (!logHandle.ok()) return fail(logHandle.error());
        fs::path packageDirectory = executable.value().parent_path();
        std::unique_ptr<BridgeChild> bridge;
        try {
            bridge = startBridge(bridgeCommand(packageDirectory, state, adb.value()), log_);
        } catch (const std::exception& error) {
            return fail(std::string("Penghubung gagal dimulai: ") + error.what());
        }
        bool ready = waitReady(p_, *bridge, timing_);
        lock.release();
        if (!ready) {
            bridge->kill();
            return fail("Penghubung belum siap. Periksa " + path_utf8(bridgeLog));
        }
        if (link) {
            if (Error error = writeTicket(state, *link)) fail(*error);
        }
        p_.runTray(packageDirectory, state, *bridge);
    }

private:
    void fail(const std::string& text) { p_.box(text, kBoxError); }
    void warn(const std::string& text) { p_.box(text, kBoxWarning); }

    // Nothing when an argument ended the start (its message is shown).
    std::optional<CommandLine> readCommandLine(const std::vector<std::string>& arguments, const fs::path& executable) {
        CommandLine commandLine;
        for (const std::string& argument : arguments) {
            if (argument == kInstalledFlag) {
                commandLine.installed = true;
            } else if (argument.compare(0, 7, "kovane:") == 0) {
                auto parsed = parseLink(argument);
                if (!parsed.ok()) {
                    fail(parsed.error());
                    return std::nullopt;
                }
                commandLine.link = parsed.value();  // connect sets it, open clears it: the last one decides
            } else {
                fail("Argumen Calvorinth tidak dikenal.");
                return std::nullopt;
            }
        }
        if (!commandLine.link) commandLine.link = setupLink(path_utf8(executable));
        return commandLine;
    }

    void relaunch(const fs::path& installed, const std::optional<linkRequest>& link) {
        std::vector<std::string> arguments{std::string(kInstalledFlag)};
        if (link) arguments.push_back(link->URI());
        if (Error error = p_.startDetached(installed, arguments)) fail(*error);
    }

    Platform& p_;
    Log& log_;
    const Timing& timing_;
};

}  // namespace

void runLauncher(Platform& platform, const std::vector<std::string>& arguments, const Timing& timing) {
    std::string localAppData = platform.environment("LOCALAPPDATA");
    if (localAppData.empty()) {
        platform.box("LOCALAPPDATA tidak tersedia.", kBoxError);
        return;
    }
    fs::path state = path_from_utf8(localAppData) / "Kovane";
    makeDirectories(state);
    // Without a log file the start goes on and log lines are dropped.
    auto file = platform.openAppend(state / "launcher.log");
    Log log(file.ok() ? std::move(file.value()) : std::unique_ptr<AppendFile>());
    try {
        Sequence(platform, log, timing).run(state, arguments);
    } catch (const std::exception& fault) {
        log.line(fault.what());
        platform.box(fault.what(), kBoxError);
    } catch (...) {
        log.line("unexpected fault");
        platform.box("unexpected fault", kBoxError);
    }
    log.close();
}

}  // namespace calvorinth::launcher
