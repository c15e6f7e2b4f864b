#pragma once
// The launcher's one seam to the operating system. The Windows layer (src/win/) implements it
// for the real program; tests implement it with scripted answers. Everything else in the
// launcher is platform-free.

#include "common/http_request.hpp"
#include "common/result.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace calvorinth::launcher {

class BridgeChild;

// A file opened for appending; each write lands whole at the end, also when several processes
// append to the same file.
class AppendFile {
public:
    virtual ~AppendFile() = default;
    virtual Error write(std::string_view bytes) = 0;
};

// The named startup lock shared by all launcher processes of the session.
class StartupLock {
public:
    virtual ~StartupLock() = default;  // closes the handle
    // True when acquired within `timeout` (an abandoned lock is taken over).
    virtual bool acquire(std::chrono::milliseconds timeout) = 0;
    virtual void release() = 0;
};

class Platform {
public:
    virtual ~Platform() = default;

    // Environment and process.
    virtual std::string environment(std::string_view name) = 0;  // empty when unset
    virtual Result<std::filesystem::path> executablePath() = 0;
    virtual unsigned long processId() = 0;

    // The package archive that the executable carries.
    virtual std::string_view embeddedPackage() = 0;

    // A modal message box without owner, caption "Calvorinth"; returns the button pressed.
    virtual int box(std::string_view text, unsigned flags) = 0;

    // Files with the platform's own semantics: an append-only log, a directory rename that
    // never replaces an existing directory.
    virtual Result<std::unique_ptr<AppendFile>> openAppend(const std::filesystem::path& path) = 0;
    virtual Error renameDirectory(const std::filesystem::path& from, const std::filesystem::path& to) = 0;

    // Sets a REG_SZ value under HKEY_CURRENT_USER; returns 0 or the system's error code.
    virtual long setUserRegistryString(std::string_view key, std::string_view name, std::string_view value) = 0;

    // Starts a program hidden, with null standard handles, and does not wait for it.
    virtual Error startDetached(const std::filesystem::path& program, const std::vector<std::string>& arguments) = 0;

    // Null when the lock cannot be created.
    virtual std::unique_ptr<StartupLock> createStartupLock() = 0;

    // True when a TCP connection to host:port succeeds within `timeout`.
    virtual bool tcpConnects(std::string_view host, int port, std::chrono::milliseconds timeout) = 0;
    // A transport failure (refused, time-out, certificate) is an error; any status is a reply.
    virtual Result<HttpReply> http(const HttpRequest& request) = 0;

    // The tray (icon, menu, message loop) until the user closes it or the bridge ends.
    virtual void runTray(const std::filesystem::path& executableDirectory, const std::filesystem::path& stateDirectory,
                         BridgeChild& bridge) = 0;
};

}  // namespace calvorinth::launcher
