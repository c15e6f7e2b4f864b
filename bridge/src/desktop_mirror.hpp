#pragma once
// Desktop sharing for the selected phone: the viewer app installed from the bridge's folder,
// one desktop host per session, the phone's port 8767 tunnelled to it, the viewer opened with a
// fresh token, and the session ended on request, host exit, phone change or shutdown.

#include "common/async_mutex.hpp"
#include "common/process.hpp"
#include "router.hpp"

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <string>

namespace calvorinth::bridge {

class Task;

inline constexpr std::string_view kViewerPackage = "app.calvorinth.desktopmirror";
inline constexpr std::string_view kViewerActivity = "app.calvorinth.desktopmirror/.MainActivity";
inline constexpr int kViewerPort = 8767;

// The running sharing session, if any, and the lock that orders start, stop, the watcher's
// clean-up and shutdown (taken before the bridge's `operation`).
struct DesktopMirror {
    std::shared_ptr<ChildProcess> process;
    std::string serial;
    std::shared_ptr<Task> watch;
    // Where the host listens and its token, so that it can be asked to stop by itself.
    unsigned short port = 0;
    std::string token;
    AsyncMutex lock;
};

// Whether this bridge can share its desktop, and if not, the message that says why.
struct MirrorSupport {
    bool supported = false;
    std::string platform;  // "Windows", "Linux", …
    std::string reason;    // empty when supported
};
// `variable` reads the environment (a Wayland session cannot be captured through X).
MirrorSupport mirror_support(const std::function<std::string(const char*)>& variable);

// The installed test: one output line is exactly "package:" and the viewer's package.
bool viewer_listed(std::string_view pm_output);

// The base APK's path in `pm path` output ("package:/…/base.apk"), if any line names one.
std::optional<std::string> base_apk_path(std::string_view pm_path_output);
// The digest at the start of `sha256sum` output (64 lowercase hexadecimal digits, two spaces).
std::optional<std::string> listed_digest(std::string_view sha256sum_output);

// The host's one line, {"port":N}: the port when it is an integer from 1024 to 65535.
std::optional<unsigned short> host_port(std::string_view line);

// GET /api/desktop-mirror/status, POST …/install, …/start, …/stop.
void add_desktop_mirror_routes(Router& router);

// Ends the session at shutdown.
boost::asio::awaitable<void> stop_desktop_mirror(Bridge& bridge);

}  // namespace calvorinth::bridge
