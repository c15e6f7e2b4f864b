#include "session.hpp"

#include "bridge.hpp"
#include "common/random.hpp"
#include "common/settle.hpp"
#include "common/text.hpp"
#include "constants.hpp"
#include "device_parsers.hpp"
#include "display_sizing.hpp"
#include "failure.hpp"
#include "input_encoder.hpp"
#include "logging.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <array>
#include <cstring>
#include <ctime>
#include <fstream>

namespace calvorinth::bridge {
namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;
using namespace std::chrono_literals;

namespace {

constexpr auto kSocketDeadline = 25s;
constexpr auto kHandshakeLimit = 1s;
constexpr auto kRetryPause = 150ms;
constexpr auto kMetadataLimit = 15s;
constexpr auto kScreenOffDelay = 700ms;
constexpr auto kServerExitGrace = 3s;

constexpr std::string_view kServerEnded = "Proses Android berhenti saat mulai. Periksa log sesi.";
constexpr std::string_view kHandshakeRefused = "Handshake Android tidak sesuai.";
constexpr std::string_view kSocketsLate = "Android tidak membuka saluran video dalam 25 detik. Periksa log sesi.";
constexpr std::string_view kStreamEndedAtStart = "Saluran Android tertutup sebelum data awal diterima.";
constexpr std::string_view kScreenMaybeOff = "Layar HP mungkin masih mati. Tekan tombol daya HP.";
constexpr auto kScreenOnLimit = 2s;
constexpr std::size_t kLogHead = 16 * 1024;  // of a session log, read for why the server ended

std::uint32_t random_scid() {
    const std::string bytes = secure_random_bytes(4);
    std::uint32_t value = 0;
    for (unsigned char b : bytes) value = (value << 8) | b;
    return value % 2147483646u + 1u;  // 1 to 2147483646
}

asio::awaitable<void> pause(std::chrono::steady_clock::duration duration) {
    asio::steady_timer timer(co_await asio::this_coro::executor, duration);
    co_await timer.async_wait(asio::use_awaitable);
}

// Reads exactly `buffer.size()` bytes within `limit`; a timeout throws Timeout, an end of
// stream the start-up text.
asio::awaitable<void> read_within(tcp::socket& socket, asio::mutable_buffer buffer,
                                  std::chrono::steady_clock::duration limit) {
    asio::steady_timer timer(socket.get_executor(), limit);
    auto outcome = co_await (asio::async_read(socket, buffer, asio::as_tuple(asio::use_awaitable)) ||
                             timer.async_wait(asio::as_tuple(asio::use_awaitable)));
    if (outcome.index() == 1) throw Timeout();
    auto [ec, n] = std::get<0>(outcome);
    if (ec) throw UserFailure(std::string(kStreamEndedAtStart), "StreamError");
}

bool is_cancellation(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const boost::system::system_error& e) {
        return e.code() == asio::error::operation_aborted;
    } catch (...) {
        return false;
    }
}

// Runs one teardown step; its failure never stops the next.
template <typename Step>
asio::awaitable<void> ignoring_failure(Step step) {
    try {
        co_await step();
    } catch (const std::exception& failure) {
        log::info(std::string("Session teardown step failed: ") + failure.what());
    }
}

}  // namespace

Session::Session(Bridge& bridge, SessionOptions options, std::string serial_)
    : SessionOptions(std::move(options)),
      id(secure_hex(8)),
      scid(random_scid()),
      serial(std::move(serial_)),
      created(std::chrono::system_clock::now()),
      created_steady(std::chrono::steady_clock::now()),
      bridge_(bridge) {
    const DisplaySize initial = virtual_size(size);
    width = initial.width;
    height = initial.height;
    effective_size = size;
}

Session::~Session() = default;

json::object Session::description() const {
    std::string label = package;
    if (mirror()) {
        label = std::string(kMirrorLabel);
    } else {
        for (const auto& app : bridge_.apps)
            if (app.package == package) label = app.label;
    }
    return json::object{{"id", id}, {"package", package}, {"label", label}, {"audio", audio},
                        {"options", options_object(*this)}};
}

json::object Session::diagnostics() const {
    return json::object{{"id", id},
                        {"package", package},
                        {"detached", !has_socket()},
                        {"videoInFlight", video_in_flight},
                        {"audioInFlight", audio_in_flight},
                        {"videoDropped", video_dropped},
                        {"audioDropped", audio_dropped},
                        {"width", width},
                        {"height", height},
                        {"profile", profile},
                        {"audioCodec", audio_codec},
                        {"visible", visible},
                        {"effectiveSize", effective_size},
                        {"density", density},
                        {"orientation", orientation},
                        {"orientationState", orientation_status.at("state")},
                        {"virtualDisplayId", display_id ? json::value(*display_id) : json::value(nullptr)},
                        {"exitState", exit_state}};
}

asio::awaitable<void> Session::start() {
    if (closed) throw UserFailure(std::string(kSessionClosedText));
    auto self = shared_from_this();
    if (!starting_) starting_ = Task::spawn(bridge_.executor(), run_start());
    auto task = starting_;
    co_await task->join();
    if (auto failure = task->failure()) {
        if (closed && is_cancellation(failure)) throw UserFailure(std::string(kSessionClosedText));
        std::rethrow_exception(failure);
    }
}

asio::awaitable<void> Session::run_start() {
    auto self = shared_from_this();
    Bridge& bridge = bridge_;
    co_await bridge.ensure_server();

    forward_requested_ = true;
    const std::string forwarded = co_await bridge.adb().run(
        arguments("-s", serial, "forward", "tcp:0", "localabstract:scrcpy_" + scid_text(scid)));
    const std::string_view port_text = trim(forwarded);
    int chosen = 0;
    for (char c : port_text) {
        if (c < '0' || c > '9' || chosen > 65535) {
            chosen = -1;
            break;
        }
        chosen = chosen * 10 + (c - '0');
    }
    if (chosen < 1 || chosen > 65535)
        throw UserFailure("ADB tidak memberi port sesi: " + std::string(port_text), "AdbError");
    port = chosen;

    const std::filesystem::path logs = bridge.config().root / "logs";
    std::filesystem::create_directories(logs);
    log = logs / (id + ".log");
    log_open = true;

    ProcessOptions server;
    server.program = bridge.adb().path();
    server.arguments = bridge.shell_args(server_options(*this, scid));
    server.arguments[1] = serial;
    server.stdout_sink = ProcessOptions::Sink::file;
    server.stderr_sink = ProcessOptions::Sink::file;
    server.output_file = log;
    process = ChildProcess::start(bridge.executor(), server);

    video_socket.emplace(co_await connect_socket(true));
    if (audio) audio_socket.emplace(co_await connect_socket(false));
    control_writer.emplace(co_await connect_socket(false));

    std::array<char, kDeviceNameBytes> name{};
    co_await read_within(*video_socket, asio::buffer(name), kMetadataLimit);
    std::array<char, kCodecIdBytes> codec{};
    co_await read_within(*video_socket, asio::buffer(codec), kMetadataLimit);
    const std::string_view codec_id(codec.data(), codec.size());
    if (!is_h264(codec_id)) throw UserFailure(video_codec_refusal(codec_id), "StreamError");

    {
        json::object message_{{"type", "connected"},
                                 {"device", device_name(std::string_view(name.data(), name.size()))},
                                 {"package", package}};
        co_await notify(std::move(message_));
    }
    start_readers();

    if (mirror()) {
        co_await write_control(display_power_message(true));
        co_return;
    }
    // START_APP names no display: the server starts the app on the one it made, and drops the
    // message when that is not known within a second.
    co_await learn_display_id();
    co_await configure_orientation();
    co_await write_control(start_app_message(package));
    app_launch_requested = true;
    co_await notify(orientation_status);

    if (screen_off) {
        const bool mirror_open = std::any_of(bridge.sessions.begin(), bridge.sessions.end(),
                                             [](const auto& s) { return s->mirror() && !s->closed; });
        if (!mirror_open) {
            co_await pause(kScreenOffDelay);
            co_await write_control(display_power_message(false));
            screen_turned_off = true;
        }
    }
}

asio::awaitable<tcp::socket> Session::connect_socket(bool first) {
    const auto executor = co_await asio::this_coro::executor;
    const auto deadline = std::chrono::steady_clock::now() + kSocketDeadline;
    const tcp::endpoint where(asio::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(*port));
    while (true) {
        if (process->exit_code()) throw server_ended();
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) throw UserFailure(std::string(kSocketsLate), "TimeoutError");

        tcp::socket socket(executor);
        asio::steady_timer timer(executor, deadline - now);
        auto connected = co_await (socket.async_connect(where, asio::as_tuple(asio::use_awaitable)) ||
                                   timer.async_wait(asio::as_tuple(asio::use_awaitable)));
        bool ready = connected.index() == 0 && !std::get<0>(std::get<0>(connected));
        if (ready && first) {
            char byte = 1;
            timer.expires_after(kHandshakeLimit);
            auto read = co_await (asio::async_read(socket, asio::buffer(&byte, 1), asio::as_tuple(asio::use_awaitable)) ||
                                  timer.async_wait(asio::as_tuple(asio::use_awaitable)));
            ready = read.index() == 0 && !std::get<0>(std::get<0>(read));
            if (ready && byte != 0) throw UserFailure(std::string(kHandshakeRefused), "StartError");
        }
        if (ready) {
            socket.set_option(tcp::no_delay(true));
            co_return socket;
        }
        boost::system::error_code ignored;
        socket.close(ignored);
        co_await pause(kRetryPause);
    }
}

asio::awaitable<void> Session::notify(json::object message) {
    auto channel = ws;
    if (channel && channel->is_open()) co_await channel->send_text(message);
}

void Session::start_readers() {
    const auto executor = bridge_.executor();
    video_task_ = Task::spawn(executor, video_reader());
    readers_.push_back(video_task_);
    readers_.push_back(Task::spawn(executor, control_drain()));
    if (audio_socket) {
        audio_task_ = Task::spawn(executor, audio_reader());
        readers_.push_back(audio_task_);
    }
}

asio::awaitable<void> Session::close() {
    auto self = shared_from_this();
    if (!closing_) closing_ = Task::spawn(bridge_.executor(), teardown());
    auto task = closing_;
    co_await task->join();
}

void Session::close_in_background() {
    if (!closing_) closing_ = Task::spawn(bridge_.executor(), teardown());
}

asio::awaitable<void> Session::fail(std::string message) {
    auto self = shared_from_this();
    // The first fault is the one the page is told about.
    if (failing_) co_return;
    failing_ = true;
    fatal = true;
    message = co_await ending_message(std::move(message));
    if (auto channel = ws; channel && channel->is_open()) {
        {
            json::object message_{{"type", "error"}, {"message", std::move(message)}};
            if (audio_failed) message_["audioFailed"] = true;
            co_await channel->send_text(std::move(message_));
        }
        co_await channel->close(boost::beast::websocket::close_code::internal_error);
    }
    close_in_background();
}

void Session::spawn_task(asio::awaitable<void> body) {
    if (closed) return;
    std::erase_if(tasks_, [](const auto& task) { return task->done(); });
    tasks_.push_back(Task::spawn(bridge_.executor(), std::move(body)));
}

asio::awaitable<void> Session::teardown() {
    auto self = shared_from_this();
    closed = true;
    co_await ignoring_failure([&]() -> asio::awaitable<void> {
        if (starting_ && !starting_->done()) {
            starting_->cancel();
            co_await starting_->join();
        }
    });
    // Every task of the session ends with it. A task may start another until it sees the
    // session closed, so the list is taken until it stays empty.
    co_await ignoring_failure([&]() -> asio::awaitable<void> {
        while (true) {
            std::vector<std::shared_ptr<Task>> running = std::move(tasks_);
            tasks_.clear();
            running.insert(running.end(), readers_.begin(), readers_.end());
            readers_.clear();
            if (exit_probe) running.push_back(std::move(exit_probe));
            exit_probe.reset();
            if (running.empty()) break;
            for (auto& task : running) task->cancel();
            for (auto& task : running) co_await task->join();
        }
    });
    co_await ignoring_failure([&]() { return restore_orientation(); });
    co_await ignoring_failure([&]() -> asio::awaitable<void> {
        const bool given = co_await give_screen_back();
        if (!given) {
            json::object message_{{"type", "warning"}, {"message", kScreenMaybeOff}};
            co_await notify(std::move(message_));
        }
    });
    co_await ignoring_failure([&]() -> asio::awaitable<void> {
        for (auto* socket : {&video_socket, &audio_socket, &control_writer}) {
            if (!*socket) continue;
            boost::system::error_code ignored;
            (*socket)->shutdown(tcp::socket::shutdown_both, ignored);
            (*socket)->close(ignored);
            socket->reset();
        }
        co_return;
    });
    co_await ignoring_failure([&]() -> asio::awaitable<void> {
        if (!process || process->exit_code()) co_return;
        asio::steady_timer timer(bridge_.executor(), kServerExitGrace);
        auto outcome = co_await (process->wait() || timer.async_wait(asio::use_awaitable));
        if (outcome.index() == 1) {
            process->kill();
            co_await process->wait();
        }
    });
    co_await ignoring_failure([&]() -> asio::awaitable<void> {
        if (port) {
            const int forwarded = *port;
            port.reset();
            co_await bridge_.adb().run(arguments("-s", serial, "forward", "--remove", "tcp:" + std::to_string(forwarded)), 5s);
        } else if (forward_requested_) {
            // The start was cut short while `adb forward` ran: adb may have made the forward
            // without the bridge learning its port. It is found by its unique remote name.
            const std::string listed = co_await bridge_.adb().run(arguments("forward", "--list"), 5s);
            for (const std::string& local : forwards_to(listed, serial, "localabstract:scrcpy_" + scid_text(scid)))
                co_await bridge_.adb().run(arguments("-s", serial, "forward", "--remove", local), 5s);
        }
    });
    log_open = false;
    co_await ignoring_failure([&]() { return clean_background_app(); });
    // A window still attached learns that the session is gone.
    co_await ignoring_failure([&]() -> asio::awaitable<void> {
        if (auto channel = ws) co_await channel->close(boost::beast::websocket::close_code::normal);
    });
    bridge_.remove_session(this);
}

UserFailure Session::server_ended() const {
    // A server of another version says so in the first lines of the session log.
    std::ifstream in(log, std::ios::binary);
    std::string head(kLogHead, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<std::size_t>(in.gcount()));
    if (auto mismatch = server_version_mismatch(head)) return UserFailure(*mismatch, "VersionMismatch");
    return UserFailure(std::string(kServerEnded), "StartError");
}

asio::awaitable<std::string> Session::ending_message(std::string message) {
    auto self = shared_from_this();
    const bool given = co_await give_screen_back();
    if (!given) message += " " + std::string(kScreenMaybeOff);
    co_return message;
}

bool Session::control_usable() {
    return control_writer && !control_broken_ && process && !process->exit_code();
}

asio::awaitable<bool> Session::give_screen_back() {
    auto self = shared_from_this();
    if (!screen_turned_off) co_return true;
    screen_turned_off = false;
    // A phone that is gone has nothing to give back.
    if (bridge_.serial != serial) co_return true;
    std::shared_ptr<Session> through;
    for (const auto& other : bridge_.sessions) {
        if (other.get() == this || other->closed || other->serial != serial) continue;
        if (other->screen_turned_off) co_return true;  // still wanted off
        if (!through && other->control_usable()) through = other;
    }
    if (control_usable()) through = self;
    if (!through) co_return false;
    // A phone that does not take the message within moments is not waited for.
    asio::steady_timer limit(bridge_.executor(), kScreenOnLimit);
    auto written = co_await (settle([](std::shared_ptr<Session> s) -> asio::awaitable<bool> {
                                 co_await s->write_control(display_power_message(true));
                                 co_return true;
                             }(through)) ||
                             limit.async_wait(asio::use_awaitable));
    co_return written.index() == 0 && !std::get<0>(written).error;
}

asio::awaitable<void> Session::clean_background_app() {
    if (!app_launch_requested) {
        background_cleanup = "not-started";
        co_return;
    }
    for (const auto& other : bridge_.sessions) {
        if (other.get() != this && !other->closed && other->package == package && other->serial == serial) {
            background_cleanup = "shared-session";
            co_return;
        }
    }
    try {
        co_await bridge_.adb().run(arguments("-s", serial, "shell", "am", "kill", "--user", "current", package), 4s);
        background_cleanup = "requested";
    } catch (const UserFailure&) {
        background_cleanup = "unavailable";
    } catch (const std::system_error&) {
        background_cleanup = "unavailable";
    }
    bridge_.add_cleanup_record(json::object{
        {"package", package}, {"state", background_cleanup}, {"time", static_cast<std::int64_t>(std::time(nullptr))}});
}

}  // namespace calvorinth::bridge
