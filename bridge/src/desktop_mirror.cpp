#include "desktop_mirror.hpp"

#include "adb_terminal.hpp"
#include "bridge.hpp"
#include "common/json.hpp"
#include "common/random.hpp"
#include "common/sha256.hpp"
#include "common/text.hpp"
#include "failure.hpp"
#include "logging.hpp"
#include "runtime_file.hpp"
#include "task.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>

#include <cstdlib>

namespace calvorinth::bridge {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace fs = std::filesystem;
using namespace asio::experimental::awaitable_operators;
using namespace std::chrono_literals;

namespace {

constexpr std::string_view kPhoneChanged = "Phone disconnected or changed. Select the phone again.";
constexpr std::string_view kInvalidRequest = "Invalid request.";
constexpr std::string_view kInstallFailed = "Android could not install Calvorinth.apk.";
constexpr std::string_view kInvalidLanguage = "Invalid language.";
constexpr std::string_view kNotInstalled = "Install Calvorinth.apk first using /install-desktop in ADB Terminal.";
constexpr std::string_view kForeignViewer =
    "The Calvorinth app on this phone is not the one this PC provides. Uninstall it from the phone, then install it "
    "again using /install-desktop in ADB Terminal.";
constexpr std::string_view kInvalidPort = "Invalid desktop service port.";
constexpr std::string_view kOpenFailed = "Android could not open Calvorinth. Unlock the phone and try again.";
constexpr std::size_t kPortLineLimit = 256;
constexpr std::size_t kMaxListedLines = 64;  // of `pm path`: the base APK and its splits
// Once the host has ended, the viewer still makes its last requests through the tunnel: three
// failed pictures 500 ms apart and a "release". Google's adb server forgets a tunnel's target as
// soon as it passes the removal on, and aborts (dropping every phone) when the phone then opens a
// connection to that target; so the tunnel stays until the viewer has given up.
constexpr auto kViewerGivesUp = 2000ms;

#ifdef _WIN32
constexpr const char* kHostProgram = "desktop-host.exe";
constexpr std::string_view kApkMissing = "Calvorinth.apk is missing. Update the Windows application.";
constexpr std::string_view kHostMissing = "Desktop sharing component missing. Update Calvorinth.exe.";
#else
constexpr const char* kHostProgram = "desktop-host";
constexpr std::string_view kApkMissing = "Calvorinth.apk is missing. Update the Linux application.";
constexpr std::string_view kHostMissing = "Desktop sharing component missing. Update Calvorinth.";
#endif

const std::string& checked_phone(const Bridge& bridge, std::optional<std::string_view> expected = std::nullopt) {
    if (bridge.serial.empty() || (expected && *expected != bridge.serial)) throw UserFailure(std::string(kPhoneChanged));
    return bridge.serial;
}

json::object request_object(RequestContext& context) {
    try {
        return context.json_body();
    } catch (const UserFailure&) {
        throw UserFailure(std::string(kInvalidRequest));
    }
}

// The serial the body names; a missing one counts as another phone.
const std::string& body_phone(const Bridge& bridge, const json::object& body) {
    return checked_phone(bridge, json_string(body, "serial").value_or(std::string("\n")));
}

asio::awaitable<bool> viewer_installed(Bridge& bridge, const std::string& serial) {
    const std::string out =
        co_await bridge.adb().run(arguments("-s", serial, "shell", "pm", "list", "packages", kViewerPackage), 10s);
    co_return viewer_listed(out);
}

// Reads the host's first line, at most kPortLineLimit bytes, within 8 s.
asio::awaitable<std::string> read_port_line(ChildProcess& host) {
    std::string line;
    char buffer[128];
    while (line.find('\n') == std::string::npos && line.size() < kPortLineLimit) {
        std::size_t n = co_await host.read_stdout(asio::buffer(buffer));
        if (n == 0) break;
        line.append(buffer, n);
    }
    co_return line.substr(0, line.find('\n'));
}

// Asks the host to stop by itself, so that it releases what it holds; true once it answered.
asio::awaitable<bool> ask_host_to_stop(unsigned short port, std::string token) {
    namespace http = beast::http;
    beast::tcp_stream stream(co_await asio::this_coro::executor);
    stream.expires_after(1s);
    auto [connected] = co_await stream.async_connect(
        asio::ip::tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port), asio::as_tuple(asio::use_awaitable));
    if (connected) co_return false;
    http::request<http::empty_body> request{http::verb::post, "/stop", 11};
    request.set(http::field::host, "127.0.0.1:" + std::to_string(port));
    request.set(http::field::authorization, "Bearer " + token);
    request.set(http::field::connection, "close");
    request.content_length(0);
    auto [written, n] = co_await http::async_write(stream, request, asio::as_tuple(asio::use_awaitable));
    if (written) co_return false;
    beast::flat_buffer buffer;
    http::response_parser<http::empty_body> reply;
    reply.header_limit(4096);
    auto [read, m] = co_await http::async_read(stream, buffer, reply, asio::as_tuple(asio::use_awaitable));
    co_return !read && reply.get().result() == http::status::no_content;
}

// Waits at most `limit` for the child to end; true when it has.
asio::awaitable<bool> ended_within(ChildProcess& child, std::chrono::milliseconds limit) {
    if (!child.running()) co_return true;
    asio::steady_timer timer(co_await asio::this_coro::executor, limit);
    auto outcome = co_await (child.wait() || timer.async_wait(asio::use_awaitable));
    co_return outcome.index() == 0;
}

// Clears the state first, so that a concurrent reader never sees a session being stopped; then
// the host is asked to stop (and killed if it does not end), and the tunnel removed once the
// viewer has stopped using it.
asio::awaitable<void> stop_procedure(Bridge& bridge, const Task* running_in = nullptr) {
    DesktopMirror& mirror = bridge.desktop_mirror;
    std::shared_ptr<ChildProcess> process = std::move(mirror.process);
    std::string serial = std::exchange(mirror.serial, {});
    std::shared_ptr<Task> watch = std::move(mirror.watch);
    const unsigned short port = std::exchange(mirror.port, 0);
    std::string token = std::exchange(mirror.token, {});
    if (watch && watch.get() != running_in) watch->cancel();
    if (process) {
        const bool ask = process->running() && port != 0;
        if (ask) {
            // About a second for the connection and the answer; a host that answered then ends
            // within moments (it releases its input first), one that did not is killed at once.
            asio::steady_timer limit(co_await asio::this_coro::executor, 1500ms);
            auto asked = co_await (ask_host_to_stop(port, token) || limit.async_wait(asio::as_tuple(asio::use_awaitable)));
            const bool answered = asked.index() == 0 && std::get<0>(asked);
            if (answered && co_await ended_within(*process, 3000ms)) log::info("The desktop host stopped on request.");
        }
        if (process->running()) {
            if (ask) log::warning("The desktop host did not stop on request and was ended.");
            process->kill();
        }
        co_await process->wait();
    }
    if (!serial.empty()) {
        if (port != 0) {
            asio::steady_timer quiet(co_await asio::this_coro::executor, kViewerGivesUp);
            co_await quiet.async_wait(asio::as_tuple(asio::use_awaitable));
        }
        try {
            co_await bridge.adb().run(arguments("-s", serial, "reverse", "--remove", "tcp:" + std::to_string(kViewerPort)),
                                      5s);
        } catch (const std::exception&) {
            // A tunnel that is already gone (or a phone that is) is no reason to fail the stop.
        }
    }
    if (process) log::info("Desktop sharing ended for " + serial + ".");
}

// The stop procedure as a task of its own: it finishes even when the caller is cancelled.
asio::awaitable<void> protected_stop(Bridge& bridge) {
    auto task = Task::spawn(bridge.executor(), stop_procedure(bridge));
    co_await task->join();
}

// Once a second: the host still runs and the phone is still the selected one; else the session ends.
asio::awaitable<void> watch_session(Bridge& bridge, std::shared_ptr<ChildProcess> process, std::string serial) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    for (;;) {
        timer.expires_after(1s);
        co_await timer.async_wait(asio::use_awaitable);
        if (process->running() && bridge.serial == serial) continue;
        auto held = co_await bridge.desktop_mirror.lock.lock();
        if (bridge.desktop_mirror.process == process) co_await stop_procedure(bridge, bridge.desktop_mirror.watch.get());
        co_return;
    }
}

MirrorSupport current_support() {
    return mirror_support([](const char* name) {
        const char* value = std::getenv(name);
        return std::string(value ? value : "");
    });
}

fs::path package_file(const Bridge& bridge, const char* name) { return bridge.config().root / name; }

bool package_has(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

enum class ViewerCheck {
    missing,    // not installed
    ours,       // its base APK is this package's Calvorinth.apk, byte for byte
    foreign,    // another app under the viewer's name
    unchecked,  // this package has no Calvorinth.apk to compare with
};

// Only the viewer this PC provides is handed a session token: the installed base APK's SHA-256,
// read on the phone, must be that of Calvorinth.apk.
asio::awaitable<ViewerCheck> check_viewer(Bridge& bridge, const std::string& serial) {
    if (!co_await viewer_installed(bridge, serial)) co_return ViewerCheck::missing;
    const std::optional<std::string> ours = sha256_file_hex(package_file(bridge, "Calvorinth.apk"));
    if (!ours) co_return ViewerCheck::unchecked;
    const std::string paths =
        co_await bridge.adb().run(arguments("-s", serial, "shell", "pm", "path", kViewerPackage), 10s);
    const std::optional<std::string> base = base_apk_path(paths);
    if (!base) co_return ViewerCheck::foreign;
    const ProcessOutput summed =
        co_await bridge.adb().capture(arguments("-s", serial, "shell", "sha256sum", shell_quote(*base)), 20s);
    const std::optional<std::string> theirs = summed.exit_code == 0 ? listed_digest(summed.out) : std::nullopt;
    co_return theirs == ours ? ViewerCheck::ours : ViewerCheck::foreign;
}

asio::awaitable<Response> status(RequestContext& context) {
    Bridge& bridge = context.bridge;
    const std::string serial = checked_phone(bridge);
    const ViewerCheck viewer = co_await check_viewer(bridge, serial);
    const DesktopMirror& mirror = bridge.desktop_mirror;
    const bool active = mirror.process && mirror.process->running() && mirror.serial == serial;
    const MirrorSupport support = current_support();
    json::object reply;
    reply["installed"] = viewer != ViewerCheck::missing;
    if (viewer == ViewerCheck::foreign) {
        reply["verified"] = false;
        reply["message"] = kForeignViewer;
    }
    reply["active"] = active;
    reply["supported"] = support.supported;
    reply["serial"] = serial;
    reply["platform"] = support.platform;
    if (!support.supported) reply["reason"] = support.reason;
    co_return json_reply(reply);
}

asio::awaitable<Response> install(RequestContext& context) {
    Bridge& bridge = context.bridge;
    const json::object body = request_object(context);
    const std::string serial = body_phone(bridge, body);
    const fs::path apk = package_file(bridge, "Calvorinth.apk");
    if (!package_has(apk)) throw UserFailure(std::string(kApkMissing));
    auto held = co_await bridge.operation.lock();
    checked_phone(bridge, serial);
    const ProcessOutput result = co_await bridge.adb().capture(arguments("-s", serial, "install", "-r", apk.string()), 180s);
    const std::string output = result.out + result.err;
    bool success = has_output_line(output, "Success");
    if (success) success = co_await viewer_installed(bridge, serial);
    if (!success) {
        const std::string text = utf8_with_replacement(output);
        throw UserFailure(trim(text).empty() ? std::string(kInstallFailed) : std::string(last_code_points(text, 1600)),
                          "AdbError");
    }
    bridge.apps.clear();
    bridge.app_serial.clear();
    log::info("Installed Calvorinth.apk on " + serial + ".");
    json::object reply;
    reply["installed"] = true;
    reply["output"] = output;
    co_return json_reply(reply);
}

// Steps after the launch: the port line, the tunnel and the viewer.
asio::awaitable<void> connect_viewer(Bridge& bridge, ChildProcess& host, const std::string& serial,
                                     const std::string& token, const std::string& language) {
    asio::steady_timer limit(co_await asio::this_coro::executor, 8s);
    auto line = co_await (read_port_line(host) || limit.async_wait(asio::use_awaitable));
    if (line.index() == 1) throw UserFailure(std::string(kInvalidPort));
    const std::optional<unsigned short> port = host_port(std::get<0>(line));
    if (!port) throw UserFailure(std::string(kInvalidPort));
    bridge.desktop_mirror.port = *port;
    checked_phone(bridge, serial);
    co_await bridge.adb().run(arguments("-s", serial, "reverse", "tcp:" + std::to_string(kViewerPort),
                                        "tcp:" + std::to_string(*port)),
                              10s);
    // The token goes to the phone's shell as a script on standard input, never on a command
    // line of this PC, where every local account could read it.
    const std::string script = "am start -n " + std::string(kViewerActivity) + " --es session " + shell_quote(token) +
                               " --es language " + language + "\n";
    const ProcessOutput opened = co_await bridge.adb().capture(arguments("-s", serial, "shell"), 15s, script);
    // What that shell said could carry the script back, so it is never shown or logged.
    const std::string said = opened.out + opened.err;
    if (opened.exit_code != 0 || said.find("Error") != std::string::npos || said.find("Exception") != std::string::npos)
        throw UserFailure(std::string(kOpenFailed), "AdbError");
    checked_phone(bridge, serial);
}

asio::awaitable<Response> start(RequestContext& context) {
    Bridge& bridge = context.bridge;
    const json::object body = request_object(context);
    const std::string serial = body_phone(bridge, body);
    std::string language = "en";
    if (const json::value* given = body.if_contains("language")) {
        if (!given->is_string() || (given->get_string() != "id" && given->get_string() != "en"))
            throw UserFailure(std::string(kInvalidLanguage));
        language = std::string(given->get_string());
    }
    const MirrorSupport support = current_support();
    if (!support.supported) throw UserFailure(support.reason);
    const fs::path host_path = package_file(bridge, kHostProgram);
    if (!package_has(host_path)) throw UserFailure(std::string(kHostMissing));

    DesktopMirror& mirror = bridge.desktop_mirror;
    auto mirror_held = co_await mirror.lock.lock();
    auto operation_held = co_await bridge.operation.lock();
    checked_phone(bridge, serial);
    switch (co_await check_viewer(bridge, serial)) {
        case ViewerCheck::missing: throw UserFailure(std::string(kNotInstalled));
        case ViewerCheck::foreign: throw UserFailure(std::string(kForeignViewer));
        case ViewerCheck::unchecked: throw UserFailure(std::string(kApkMissing));
        case ViewerCheck::ours: break;
    }
    co_await protected_stop(bridge);

    const std::string token = secure_token(32);
    ProcessOptions options;
    options.program = host_path;
    options.stdout_sink = ProcessOptions::Sink::pipe;
    options.stderr_sink = ProcessOptions::Sink::discard;
    options.environment = {{"CALVORINTH_DESKTOP_TOKEN", token},
                           {"CALVORINTH_BRIDGE_PID", std::to_string(current_process_id())}};
    std::shared_ptr<ChildProcess> host = ChildProcess::start(bridge.executor(), options);
    mirror.process = host;
    mirror.serial = serial;
    mirror.token = token;

    std::exception_ptr failure;
    try {
        co_await connect_viewer(bridge, *host, serial, token, language);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        co_await protected_stop(bridge);
        std::rethrow_exception(failure);
    }
    mirror.watch = Task::spawn(bridge.executor(), watch_session(bridge, host, serial));
    log::info("Desktop sharing started for " + serial + " on port " + std::to_string(mirror.port) + ".");
    json::object reply;
    reply["active"] = true;
    reply["serial"] = serial;
    co_return json_reply(reply);
}

asio::awaitable<Response> stop(RequestContext& context) {
    Bridge& bridge = context.bridge;
    auto held = co_await bridge.desktop_mirror.lock.lock();
    co_await protected_stop(bridge);
    json::object reply;
    reply["active"] = false;
    co_return json_reply(reply);
}

}  // namespace

MirrorSupport mirror_support(const std::function<std::string(const char*)>& variable) {
#ifdef _WIN32
    (void)variable;
    return {true, "Windows", {}};
#elif defined(__linux__)
    if (!variable("WAYLAND_DISPLAY").empty() || variable("XDG_SESSION_TYPE") == "wayland")
        return {false, "Linux",
                "Mirror Desktop Screen on Linux needs an X11 session: the windows of a Wayland session cannot be "
                "captured."};
    if (variable("DISPLAY").empty())
        return {false, "Linux", "Mirror Desktop Screen on Linux needs an X11 desktop session (DISPLAY is not set)."};
    return {true, "Linux", {}};
#else
    (void)variable;
    return {false, "", "Mirror Desktop Screen currently requires Windows 10/11."};
#endif
}

bool viewer_listed(std::string_view out) {
    return has_output_line(out, "package:" + std::string(kViewerPackage));
}

std::optional<std::string> base_apk_path(std::string_view pm_path_output) {
    std::size_t lines = 0;
    while (!pm_path_output.empty() && lines++ < kMaxListedLines) {
        const std::size_t end = pm_path_output.find('\n');
        std::string_view line = pm_path_output.substr(0, end);
        pm_path_output = end == std::string_view::npos ? std::string_view() : pm_path_output.substr(end + 1);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
        constexpr std::string_view kPrefix = "package:/", kBase = "/base.apk";
        if (line.size() > kPrefix.size() + kBase.size() && line.substr(0, kPrefix.size()) == kPrefix &&
            line.substr(line.size() - kBase.size()) == kBase)
            return std::string(line.substr(kPrefix.size() - 1));
    }
    return std::nullopt;
}

std::optional<std::string> listed_digest(std::string_view sha256sum_output) {
    if (sha256sum_output.size() < 66 || sha256sum_output.substr(64, 2) != "  ") return std::nullopt;
    const std::string_view digest = sha256sum_output.substr(0, 64);
    if (digest.find_first_not_of("0123456789abcdef") != std::string_view::npos) return std::nullopt;
    return std::string(digest);
}

std::optional<unsigned short> host_port(std::string_view line) {
    json::value parsed;
    if (parse_json(line, parsed) || !parsed.is_object()) return std::nullopt;
    const json::value* port = parsed.get_object().if_contains("port");
    if (!port) return std::nullopt;
    std::int64_t value = 0;
    if (port->is_int64()) value = port->get_int64();
    else if (port->is_uint64() && port->get_uint64() <= 65535) value = std::int64_t(port->get_uint64());
    else return std::nullopt;
    if (value < 1024 || value > 65535) return std::nullopt;
    return static_cast<unsigned short>(value);
}

asio::awaitable<void> stop_desktop_mirror(Bridge& bridge) {
    auto held = co_await bridge.desktop_mirror.lock.lock();
    co_await stop_procedure(bridge);
}

void add_desktop_mirror_routes(Router& router) {
    router.add(http::verb::get, "/api/desktop-mirror/status", status);
    router.add(http::verb::post, "/api/desktop-mirror/install", install);
    router.add(http::verb::post, "/api/desktop-mirror/start", start);
    router.add(http::verb::post, "/api/desktop-mirror/stop", stop);
}

}  // namespace calvorinth::bridge
