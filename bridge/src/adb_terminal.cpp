#include "adb_terminal.hpp"

#include "bridge.hpp"
#include "common/json.hpp"
#include "common/process.hpp"
#include "common/temporary_folder.hpp"
#include "common/text.hpp"
#include "failure.hpp"
#include "input_checks.hpp"
#include "logging.hpp"
#include "multipart.hpp"
#include "task.hpp"
#include "terminal_output.hpp"
#include "ws_channel.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/url/parse.hpp>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <fstream>

namespace calvorinth::bridge {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace fs = std::filesystem;
using namespace asio::experimental::awaitable_operators;
using namespace std::chrono_literals;

namespace {

constexpr std::size_t kMaxTerminals = 2;
constexpr std::size_t kInputLimit = 8192;
constexpr std::size_t kPendingLimit = 131072;
constexpr auto kAckWait = 30s;
constexpr auto kInputDrain = 10s;
constexpr std::size_t kReadChunk = 16384;
constexpr std::uint64_t kUploadLimit = 536870912;
constexpr std::size_t kMaxFiles = 64;

constexpr std::string_view kPhoneChanged = "Phone disconnected or changed. Reconnect the terminal.";
constexpr std::string_view kTooMany = "At most two terminal sessions can be opened.";
constexpr std::string_view kEnded = "Terminal ended. Reconnect.";
constexpr std::string_view kResizeFailed = "Phone could not resize its PTY.";
constexpr std::string_view kUploadPhoneChanged = "Phone changed. Open the terminal again.";
constexpr std::string_view kNotMultipart = "Upload APK files using multipart/form-data.";
constexpr std::string_view kSelectApks = "Select 1–64 APK files (base APK and splits from the same app).";
constexpr std::string_view kTooLarge = "APK upload exceeds 512 MiB.";
constexpr std::string_view kInvalidApk = "Invalid APK archive.";
constexpr std::string_view kNoManifest = "APK has no AndroidManifest.xml.";
constexpr std::string_view kNoApk = "Select at least one APK.";
constexpr std::string_view kInstallFailed = "APK installation failed.";
constexpr std::string_view kUninstallFailed = "Uninstall failed.";

// The selected phone, and when `expected` is given, that very phone.
const std::string& checked_phone(const Bridge& bridge, std::optional<std::string_view> expected = std::nullopt) {
    if (bridge.serial.empty() || (expected && *expected != bridge.serial)) throw UserFailure(std::string(kPhoneChanged));
    return bridge.serial;
}

// One open terminal.
struct Terminal {
    Terminal(Bridge& bridge, std::string serial, std::shared_ptr<WsChannel> channel, const asio::any_io_executor& executor)
        : bridge(bridge), serial(std::move(serial)), channel(std::move(channel)), ack(executor), resize(executor) {}

    Bridge& bridge;
    const std::string serial;
    std::shared_ptr<WsChannel> channel;
    std::unique_ptr<ChildProcess> shell;
    std::optional<std::string> pty_path;
    int cols = 100;
    int rows = 30;
    std::size_t pending = 0;
    asio::steady_timer ack;     // cancelled when an acknowledgement makes room
    asio::steady_timer resize;  // cancelled when a size arrives or the PTY becomes known
    bool resize_wanted = false;
    // How the socket is closed; the first reason set wins.
    std::optional<websocket::close_reason> reason;

    void end_with(websocket::close_reason why) {
        if (!reason) reason = std::move(why);
    }
};

// Waits on `timer` until it is cancelled or `deadline` passes.
asio::awaitable<void> wait_for_wakeup(asio::steady_timer& timer, std::chrono::steady_clock::time_point deadline) {
    timer.expires_at(deadline);
    co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
}

// Sends output once the browser has acknowledged enough of what came before.
asio::awaitable<void> send_output(Terminal& t, std::string_view data) {
    if (data.empty()) co_return;
    const auto deadline = std::chrono::steady_clock::now() + kAckWait;
    while (t.pending >= kPendingLimit) {
        if (std::chrono::steady_clock::now() >= deadline) throw std::runtime_error("no acknowledgement for 30 s");
        co_await wait_for_wakeup(t.ack, deadline);
    }
    t.pending += data.size();
    if (!co_await t.channel->send_binary(asio::buffer(data.data(), data.size())))
        throw std::runtime_error("the terminal socket is gone");
}

asio::awaitable<void> output_task(Terminal& t) {
    TerminalOutput filter;
    std::vector<char> chunk(kReadChunk);
    for (;;) {
        const std::size_t n = co_await t.shell->read_stdout(asio::buffer(chunk));
        if (n == 0) break;
        const bool was_looking = filter.looking();
        const std::string ready = filter.take(std::string_view(chunk.data(), n));
        if (was_looking && !filter.looking()) {
            t.pty_path = filter.pty_path();
            t.resize_wanted = true;
            t.resize.cancel();
        }
        co_await send_output(t, ready);
    }
    co_await send_output(t, filter.rest());
    const int code = co_await t.shell->wait();
    json::object exit{{"type", "exit"}, {"code", code}};
    co_await t.channel->send_text(exit);
    t.end_with(websocket::close_code::normal);
}

// ADB's own messages (a PTY carries the phone's standard error with its output) join the
// output as they come.
asio::awaitable<void> error_task(Terminal& t) {
    std::vector<char> chunk(kReadChunk);
    while (const std::size_t n = co_await t.shell->read_stderr(asio::buffer(chunk)))
        co_await send_output(t, std::string_view(chunk.data(), n));
    // Ended: wait for the others without ending the terminal.
    asio::steady_timer forever(co_await asio::this_coro::executor, asio::steady_timer::time_point::max());
    co_await forever.async_wait(asio::use_awaitable);
}

asio::awaitable<void> resize_task(Terminal& t) {
    asio::steady_timer pause(t.resize.get_executor());
    for (;;) {
        while (!t.resize_wanted) co_await wait_for_wakeup(t.resize, std::chrono::steady_clock::time_point::max());
        // A burst of sizes gives one command.
        pause.expires_after(120ms);
        co_await pause.async_wait(asio::use_awaitable);
        t.resize_wanted = false;
        if (!t.pty_path || t.bridge.serial != t.serial) continue;
        bool resized = true;
        try {
            co_await t.bridge.adb().run(arguments("-s", t.serial, "shell", "stty", "-F", *t.pty_path, "cols",
                                                  std::to_string(t.cols), "rows", std::to_string(t.rows)),
                                        5s);
        } catch (const UserFailure&) {
            resized = false;
        }
        if (!resized) {
            json::object notice{{"type", "notice"}, {"text", kResizeFailed}};
            if (!co_await t.channel->send_text(notice)) throw std::runtime_error("the terminal socket is gone");
        }
    }
}

asio::awaitable<void> monitor_task(Terminal& t) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    for (;;) {
        timer.expires_after(1s);
        co_await timer.async_wait(asio::use_awaitable);
        if (t.bridge.serial != t.serial) {
            t.end_with(websocket::close_reason(websocket::close_code::policy_error, "Phone changed"));
            co_return;
        }
    }
}

// A task that fails (and is not merely cancelled) ends the terminal with 1011.
asio::awaitable<void> guarded(Terminal& t, asio::awaitable<void> task, const char* name) {
    try {
        co_await std::move(task);
    } catch (const boost::system::system_error& failure) {
        if (failure.code() == asio::error::operation_aborted) throw;
        log::warning(std::string("Terminal ") + name + ": " + failure.what());
        t.end_with(websocket::close_reason(websocket::close_code::internal_error, "Terminal stream stopped"));
    } catch (const std::exception& failure) {
        log::warning(std::string("Terminal ") + name + ": " + failure.what());
        t.end_with(websocket::close_reason(websocket::close_code::internal_error, "Terminal stream stopped"));
    }
}

std::optional<std::int64_t> integer(const json::object& message, std::string_view key) {
    const json::value* value = message.if_contains(key);
    if (!value) return std::nullopt;
    if (value->is_int64()) return value->as_int64();
    if (value->is_uint64() && value->as_uint64() <= std::uint64_t(INT64_MAX)) return std::int64_t(value->as_uint64());
    return std::nullopt;
}

// One message from the browser; false refuses it (and ends the terminal).
asio::awaitable<bool> handle_message(Terminal& t, const std::string& text) {
    json::value parsed;
    if (parse_json(text, parsed) || !parsed.is_object()) co_return false;
    const json::object& message = parsed.as_object();
    if (t.bridge.serial != t.serial) co_return false;
    const std::optional<std::string> type = json_string(message, "type");
    if (type == "input") {
        const std::optional<std::string> data = json_string(message, "data");
        if (!data || data->size() > kInputLimit) co_return false;
        if (data->empty()) co_return true;
        asio::steady_timer limit(co_await asio::this_coro::executor, kInputDrain);
        auto written = co_await (t.shell->write_stdin(asio::buffer(*data)) || limit.async_wait(asio::use_awaitable));
        co_return written.index() == 0;
    }
    if (type == "ack") {
        const auto bytes = integer(message, "bytes");
        if (!bytes || *bytes < 0 || std::uint64_t(*bytes) > t.pending) co_return false;
        t.pending -= std::size_t(*bytes);
        t.ack.cancel();
        co_return true;
    }
    if (type == "resize") {
        const auto cols = integer(message, "cols");
        const auto rows = integer(message, "rows");
        if (!cols || !rows || *cols < 20 || *cols > 500 || *rows < 5 || *rows > 200) co_return false;
        t.cols = int(*cols);
        t.rows = int(*rows);
        t.resize_wanted = true;
        t.resize.cancel();
        co_return true;
    }
    co_return false;
}

asio::awaitable<void> read_task(Terminal& t) {
    for (;;) {
        const std::optional<std::string> text = co_await t.channel->read_text();
        if (!text) co_return;  // the browser went away
        bool accepted = false;
        try {
            accepted = co_await handle_message(t, *text);
        } catch (const boost::system::system_error& failure) {
            if (failure.code() == asio::error::operation_aborted) throw;
        } catch (const std::exception&) {
            // an operating-system failure of the write: refused like a bad message
        }
        if (!accepted) {
            t.end_with(websocket::close_reason(websocket::close_code::policy_error, std::string(kEnded)));
            co_return;
        }
    }
}

asio::awaitable<void> refuse(beast::tcp_stream& stream, std::string_view text) {
    Response reply = json_reply(json::object{{"error", text}}, http::status::bad_request);
    reply.keep_alive(false);
    co_await http::async_write(stream, reply, asio::as_tuple(asio::use_awaitable));
    boost::system::error_code ignored;
    stream.socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    stream.socket().close(ignored);
}

// The value of `key` in the query of `target`, decoded; none when absent.
std::optional<std::string> query_parameter(std::string_view target, std::string_view key) {
    auto parsed = boost::urls::parse_origin_form(target);
    if (!parsed) return std::nullopt;
    const auto params = parsed->params();
    if (auto it = params.find(key); it != params.end()) return std::string((*it).value);
    return std::nullopt;
}

asio::awaitable<void> terminal_socket(RequestContext& context, beast::tcp_stream& stream) {
    co_await asio::this_coro::throw_if_cancelled(false);
    Bridge& bridge = context.bridge;
    const std::optional<std::string> serial = query_parameter(context.request.target(), "serial");
    if (bridge.serial.empty() || !serial || *serial != bridge.serial) {
        co_await refuse(stream, kPhoneChanged);
        co_return;
    }
    if (bridge.terminals.size() >= kMaxTerminals) {
        co_await refuse(stream, kTooMany);
        co_return;
    }

    auto channel = std::make_shared<WsChannel>(std::move(stream), WsLimits{65536, 20s, 10s});
    const Protection protection = protect(context.facts, {bridge.token(), bridge.allowed_origins});
    const std::string path = context.facts.path;
    const WsChannel::Decorator decorate = [&bridge, protection, path](websocket::response_type& reply) {
        add_reply_headers(reply, protection, path, bridge.allowed_origins, true);
    };
    bridge.terminals.push_back(channel);
    struct Leave {
        Bridge& bridge;
        const std::shared_ptr<WsChannel>& channel;
        ~Leave() { std::erase(bridge.terminals, channel); }
    } leave{bridge, channel};
    try {
        co_await channel->accept(context.request, decorate);
    } catch (const std::exception&) {
        co_return;
    }

    const auto executor = co_await asio::this_coro::executor;
    Terminal t(bridge, *serial, channel, executor);
    ProcessOptions options;
    options.program = bridge.adb().path();
    options.arguments = arguments("-s", t.serial, "shell", "-tt", "-e", "none", "sh", "-c", shell_quote(terminal_script()));
    options.stdin_pipe = true;
    try {
        t.shell = ChildProcess::start(executor, options);
    } catch (const std::exception& failure) {
        log::warning(std::string("Terminal: ") + failure.what());
    }
    if (!t.shell) {
        co_await channel->close(websocket::close_reason(websocket::close_code::policy_error, std::string(kEnded)));
        co_await channel->finish();
        co_return;
    }
    log::info("Terminal opened on " + t.serial + ".");

    json::object ready{{"type", "ready"}, {"serial", t.serial}};
    if (co_await channel->send_text(ready)) {
        // The three tasks end the terminal by closing the socket, which ends the reader; the
        // reader never races them, so a read is never cancelled (that would break the socket).
        auto work = [&]() -> asio::awaitable<void> {
            co_await (guarded(t, output_task(t), "output") || guarded(t, error_task(t), "output") ||
                      guarded(t, resize_task(t), "resize") || guarded(t, monitor_task(t), "monitor"));
            co_await channel->close(t.reason.value_or(websocket::close_reason(websocket::close_code::normal)));
        };
        // On tasks of their own, so that even when this request is cancelled (shutdown) they
        // are stopped and waited for before the terminal's state goes.
        auto workers = Task::spawn(executor, work());
        auto beat = Task::spawn(executor, channel->heartbeat());
        auto reader = Task::spawn(executor, read_task(t));
        co_await reader->join();
        co_await channel->close(t.reason.value_or(websocket::close_reason(websocket::close_code::normal)));
        workers->cancel();
        beat->cancel();
        reader->cancel();
        if (t.shell->running()) t.shell->kill();
        co_await workers->join();
        co_await beat->join();
        co_await reader->join();
    }
    if (t.shell->running()) t.shell->kill();
    co_await t.shell->wait();
    co_await channel->close(t.reason.value_or(websocket::close_reason(websocket::close_code::normal)));
    co_await channel->finish();
    log::info("Terminal on " + t.serial + " ended.");
}

// Runs an install or uninstall; its output when it printed a "Success" line.
asio::awaitable<std::string> run_package_command(Bridge& bridge, std::vector<std::string> args,
                                                 std::chrono::milliseconds timeout, std::string_view failed) {
    const ProcessOutput result = co_await bridge.adb().capture(std::move(args), timeout);
    const std::string output = result.out + result.err;
    if (!has_output_line(output, "Success")) {
        const std::string_view tail = last_code_points(output, 1600);
        throw UserFailure(tail.empty() ? std::string(failed) : std::string(tail), "AdbError");
    }
    co_return output;
}

bool upload_id_valid(std::string_view id) { return is_lower_hex(id, 8, 64); }

bool ends_with_apk(std::string_view name) {
    if (name.size() < 4) return false;
    return ascii_lower(name.substr(name.size() - 4)) == ".apk";
}

// An upload's entry in the bridge's progress board for as long as its handler runs; none when
// the page gave no usable id (8 to 64 hex digits) or the id is in use.
class ProgressEntry {
public:
    ProgressEntry(Bridge& bridge, const Request& request) : bridge_(bridge) {
        const auto id = request.find("X-Upload-Id");
        if (id == request.end() || !upload_id_valid(id->value())) return;
        std::uint64_t total = 0;
        const auto length = request.find(http::field::content_length);
        if (length != request.end()) std::from_chars(length->value().data(), length->value().data() + length->value().size(), total);
        const auto [at, added] = bridge_.upload_progress.try_emplace(std::string(id->value()), UploadProgress{0, total, false});
        if (added) id_ = at->first;
    }
    ~ProgressEntry() {
        if (!id_.empty()) bridge_.upload_progress.erase(id_);
    }
    ProgressEntry(const ProgressEntry&) = delete;
    ProgressEntry& operator=(const ProgressEntry&) = delete;

    void received(std::size_t bytes) {
        if (!id_.empty()) bridge_.upload_progress[id_].received += bytes;
    }
    void installing() {
        if (!id_.empty()) bridge_.upload_progress[id_].installing = true;
    }

private:
    Bridge& bridge_;
    std::string id_;
};

asio::awaitable<Response> install(RequestContext& context, BodyReader& body) {
    Bridge& bridge = context.bridge;
    ProgressEntry progress(bridge, context.request);
    const std::string serial = checked_phone(bridge);
    // Checked before a byte of the body is read.
    const auto header = context.request.find("X-Phone-Serial");
    if (header == context.request.end() || header->value() != serial) throw UserFailure(std::string(kUploadPhoneChanged));
    const auto type = context.request.find(http::field::content_type);
    const std::optional<std::string> boundary =
        type == context.request.end() ? std::nullopt : multipart_boundary(type->value());
    if (!boundary) throw UserFailure(std::string(kNotMultipart));

    TemporaryFolder folder(fs::temp_directory_path(), "calvorinth-apk-");
    std::vector<fs::path> files;
    std::ofstream file;
    std::uint64_t total = 0;
    MultipartReader reader(*boundary, {
        [&](const MultipartPart& part) {
            if (files.size() >= kMaxFiles || part.name != "apk" || !part.filename || !ends_with_apk(*part.filename))
                throw UserFailure(std::string(kSelectApks));
            const std::string number = files.size() < 10 ? "0" + std::to_string(files.size()) : std::to_string(files.size());
            files.push_back(folder.path() / (number + ".apk"));
            file.open(files.back(), std::ios::binary | std::ios::trunc);
            if (!file) throw std::system_error(errno, std::generic_category(), "cannot write " + files.back().string());
        },
        [&](std::string_view data) {
            total += data.size();
            if (total > kUploadLimit) throw UserFailure(std::string(kTooLarge));
            file.write(data.data(), std::streamsize(data.size()));
            if (!file) throw std::system_error(errno, std::generic_category(), "cannot write " + files.back().string());
        },
        [&] {
            file.close();
            if (!file) throw std::system_error(errno, std::generic_category(), "cannot write " + files.back().string());
        },
    });
    for (;;) {
        const std::string_view piece = co_await body.next();
        if (piece.empty()) break;
        progress.received(piece.size());
        if (!reader.feed(piece)) throw UserFailure(std::string(kNotMultipart));
    }
    if (!reader.complete()) throw UserFailure(std::string(kNotMultipart));
    progress.installing();
    if (files.empty()) throw UserFailure(std::string(kNoApk));
    for (const fs::path& apk : files) {
        const auto names = zip_entry_names(apk);
        if (!names) throw UserFailure(std::string(kInvalidApk));
        if (std::find(names->begin(), names->end(), "AndroidManifest.xml") == names->end())
            throw UserFailure(std::string(kNoManifest));
    }

    auto held = co_await bridge.operation.lock();
    checked_phone(bridge, serial);
    std::vector<std::string> args = arguments("-s", serial, files.size() == 1 ? "install" : "install-multiple", "-r");
    for (const fs::path& apk : files) args.push_back(apk.string());
    const std::string output = co_await run_package_command(bridge, std::move(args), 180s, kInstallFailed);
    bridge.apps.clear();
    bridge.app_serial.clear();
    log::info("Installed " + std::to_string(files.size()) + " APK file(s) on " + serial + ".");
    co_return json_reply(json::object{{"output", output}});
}

// POST /api/terminal/upload-progress {"id"}: how far that upload has come, or "unknown" once it
// has ended (or was never followed).
asio::awaitable<Response> upload_progress(RequestContext& context) {
    const json::object body = context.json_body();
    const std::optional<std::string> id = json_string(body, "id");
    if (!id || !upload_id_valid(*id)) throw UserFailure("Invalid upload id.");
    const auto found = context.bridge.upload_progress.find(*id);
    if (found == context.bridge.upload_progress.end()) co_return json_reply(json::object{{"phase", "unknown"}});
    const UploadProgress& p = found->second;
    co_return json_reply(json::object{{"phase", p.installing ? "installing" : "receiving"},
                                      {"received", p.received},
                                      {"total", p.total}});
}

asio::awaitable<Response> uninstall(RequestContext& context) {
    Bridge& bridge = context.bridge;
    json::object body;
    try {
        body = context.json_body();
    } catch (const UserFailure&) {
        throw UserFailure("Invalid uninstall request.");
    }
    const std::optional<std::string> serial = json_string(body, "serial");
    if (!serial) throw UserFailure(std::string(kPhoneChanged));
    checked_phone(bridge, *serial);
    const json::value* requested = body.if_contains("package");
    const std::string package = package_name(requested ? *requested : json::value());
    bool keep_data = false;
    if (const json::value* keep = body.if_contains("keepData")) {
        if (!keep->is_bool()) throw UserFailure("Invalid keepData value.");
        keep_data = keep->as_bool();
    }

    auto held = co_await bridge.operation.lock();
    checked_phone(bridge, *serial);
    // Current adb refuses `uninstall -k`; the package manager keeps the data itself.
    std::vector<std::string> args = keep_data ? arguments("-s", *serial, "shell", "cmd", "package", "uninstall", "-k", package)
                                              : arguments("-s", *serial, "uninstall", package);
    const std::string output = co_await run_package_command(bridge, std::move(args), 90s, kUninstallFailed);
    bridge.apps.clear();
    bridge.app_serial.clear();
    co_return json_reply(json::object{{"output", output}});
}

std::uint32_t le32(const std::string& s, std::size_t at) {
    return std::uint32_t(static_cast<unsigned char>(s[at])) | std::uint32_t(static_cast<unsigned char>(s[at + 1])) << 8 |
           std::uint32_t(static_cast<unsigned char>(s[at + 2])) << 16 | std::uint32_t(static_cast<unsigned char>(s[at + 3])) << 24;
}
std::uint16_t le16(const std::string& s, std::size_t at) {
    return std::uint16_t(static_cast<unsigned char>(s[at]) | static_cast<unsigned char>(s[at + 1]) << 8);
}

}  // namespace

std::string shell_quote(std::string_view text) {
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'') quoted += "'\\''";
        else quoted.push_back(c);
    }
    return quoted + "'";
}

std::string terminal_script() {
    return "stty cols 100 rows 30; "
           "printf '\\033]777;CV_TTY=%s\\007' \"$(tty)\"; "
           "export TERM=xterm-256color COLORTERM=truecolor; "
           "PS1=\"$(printf '\\033]777;CV_PROMPT\\007')android$ \"; export PS1; "
           "exec /system/bin/sh -i";
}

std::optional<std::vector<std::string>> zip_entry_names(const fs::path& path) {
    constexpr std::size_t kEndRecord = 22;
    constexpr std::size_t kSearch = kEndRecord + 65535;  // the record and the longest comment
    constexpr std::uint32_t kDirectoryLimit = 64u << 20;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    in.seekg(0, std::ios::end);
    const std::uint64_t size = std::uint64_t(in.tellg());
    if (size < kEndRecord) return std::nullopt;
    const std::size_t tail_size = std::size_t(std::min<std::uint64_t>(size, kSearch));
    std::string tail(tail_size, '\0');
    in.seekg(std::streamoff(size - tail_size));
    if (!in.read(tail.data(), std::streamsize(tail_size))) return std::nullopt;
    std::size_t end = std::string::npos;
    for (std::size_t at = tail_size - kEndRecord + 1; at-- > 0;)
        if (le32(tail, at) == 0x06054b50 && at + kEndRecord + le16(tail, at + 20) == tail_size) {
            end = at;
            break;
        }
    if (end == std::string::npos) return std::nullopt;
    const std::uint16_t count = le16(tail, end + 10);
    const std::uint32_t directory_size = le32(tail, end + 12);
    const std::uint32_t directory_offset = le32(tail, end + 16);
    const std::uint64_t end_offset = size - tail_size + end;
    if (directory_size > kDirectoryLimit || std::uint64_t(directory_offset) + directory_size > end_offset) return std::nullopt;
    std::string directory(directory_size, '\0');
    in.seekg(directory_offset);
    if (!in.read(directory.data(), std::streamsize(directory_size))) return std::nullopt;
    std::vector<std::string> names;
    std::size_t at = 0;
    for (std::uint16_t i = 0; i < count; ++i) {
        if (at + 46 > directory.size() || le32(directory, at) != 0x02014b50) return std::nullopt;
        const std::size_t name_length = le16(directory, at + 28);
        const std::size_t skip = std::size_t(le16(directory, at + 30)) + le16(directory, at + 32);
        if (at + 46 + name_length + skip > directory.size()) return std::nullopt;
        names.push_back(directory.substr(at + 46, name_length));
        at += 46 + name_length + skip;
    }
    return names;
}

asio::awaitable<void> close_terminals(Bridge& bridge) {
    std::vector<std::shared_ptr<Task>> closing;
    for (const auto& channel : std::vector<std::shared_ptr<WsChannel>>(bridge.terminals))
        closing.push_back(Task::spawn(bridge.executor(),
                                      channel->close(websocket::close_reason(websocket::close_code::going_away, "Bridge stopped"))));
    for (const auto& task : closing) co_await task->join();
}

void add_terminal_routes(Router& router) {
    router.add_socket("/ws/terminal", terminal_socket);
    router.add_upload(http::verb::post, "/api/terminal/install", install);
    router.add(http::verb::post, "/api/terminal/uninstall", uninstall);
    router.add(http::verb::post, "/api/terminal/upload-progress", upload_progress);
}

}  // namespace calvorinth::bridge
