#pragma once
// A bridge served in-process on an ephemeral loopback port, with its own folder, and a small
// blocking HTTP client for the tests. The Host header still names 127.0.0.1:8766, as the
// protection requires.

#include "adb_terminal.hpp"
#include "app_icons.hpp"
#include "bridge.hpp"
#include "common/atomic_file.hpp"
#include "desktop_mirror.hpp"
#include "device_api.hpp"
#include "frame_routes.hpp"
#include "http_server.hpp"
#include "pairing.hpp"
#include "session_api.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <thread>

#include <unistd.h>

namespace calvorinth::bridge::testing {

namespace fs = std::filesystem;
namespace asio = boost::asio;
namespace beast = boost::beast;

inline fs::path fresh_dir(const std::string& name) {
    fs::path dir = fs::temp_directory_path() / ("calvorinth-" + name + "-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

inline void write_text(const fs::path& path, const std::string& text, bool executable = false) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
    if (executable)
        fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec,
                        fs::perm_options::replace);
}

// Waits until `done` holds, polling; false when `limit` passed first.
template <typename Done>
bool eventually(Done done, std::chrono::milliseconds limit = std::chrono::milliseconds(10000)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

struct Reply {
    unsigned status = 0;
    std::map<std::string, std::string> headers;  // lower-case names
    std::string body;
    json::value json() const {
        json::value v;
        parse_json(body, v);
        return v;
    }
};

class BridgeHarness {
public:
    // `adb_script`: the body of a /bin/sh script standing in for adb (empty: none).
    explicit BridgeHarness(const std::string& name, const std::string& adb_script = "",
                           std::optional<fs::path> state_dir = std::nullopt, ServerLimits limits = {})
        : root_(fresh_dir(name)) {
        write_text(root_ / "index.html", "<meta name=\"session\" content=\"__TOKEN__\"><p>__TOKEN__</p>");
        write_text(root_ / "app.js", "console.log('app');");
        write_text(root_ / "vendor" / "scrcpy-server-v5.0.1", "server");
        BridgeConfig config;
        config.root = root_;
        config.adb = root_ / "adb";
        if (!adb_script.empty()) write_text(config.adb, "#!/bin/sh\n" + adb_script, true);
        config.state_dir = state_dir;
        config.open_browser = false;
        bridge_ = std::make_unique<Bridge>(io_.get_executor(), config, "T0ken_abcdefghijklmnopqrstuvwxyz0123456789");
        add_frame_routes(router_);
        add_device_routes(router_);
        add_icon_routes(router_);
        add_pairing_routes(router_);
        add_terminal_routes(router_);
        add_desktop_mirror_routes(router_);
        add_session_routes(router_);
        server_ = std::make_unique<HttpServer>(*bridge_, router_, limits);
        bridge_->request_shutdown = [this](std::chrono::milliseconds) { shutdown_requested_ = true; };
        server_->listen({asio::ip::make_address("127.0.0.1"), 0});
        port_ = server_->local_endpoint().port();
        asio::co_spawn(io_, server_->accept_loop(), asio::detached);
        thread_ = std::thread([this] { io_.run(); });
    }

    ~BridgeHarness() {
        asio::post(io_, [this] {
            server_->stop_accepting();
            asio::co_spawn(io_, stop_serving(), [this](std::exception_ptr) { io_.stop(); });
        });
        thread_.join();
        fs::remove_all(root_);
    }

    const std::string& token() const { return bridge_->token(); }
    unsigned short port() const { return port_; }
    const fs::path& root() const { return root_; }
    bool shutdown_requested() const { return shutdown_requested_; }

    // Runs `f` on the bridge's thread and returns its result.
    template <typename F>
    auto on_bridge(F f) {
        std::packaged_task<decltype(f(std::declval<Bridge&>()))()> task([&] { return f(*bridge_); });
        auto result = task.get_future();
        asio::post(io_, [&task] { task(); });
        return result.get();
    }
    std::size_t connection_count() {
        return on_bridge([this](Bridge&) -> std::size_t { return server_->connection_count(); });
    }

    // Sends raw bytes and reads one reply.
    Reply raw(const std::string& bytes) {
        asio::io_context client;
        beast::tcp_stream stream(client);
        stream.connect({asio::ip::make_address("127.0.0.1"), port_});
        asio::write(stream, asio::buffer(bytes));
        beast::flat_buffer buffer;
        http::response_parser<http::string_body> parser;
        parser.body_limit(64 << 20);
        parser.skip(bytes.starts_with("HEAD "));
        http::read(stream, buffer, parser);
        return convert(parser.get());
    }

    Reply request(http::verb method, const std::string& target, std::map<std::string, std::string> headers = {},
                  const std::string& body = "") {
        http::request<http::string_body> req{method, target, 11};
        req.set(http::field::host, "127.0.0.1:8766");
        for (const auto& [name, value] : headers) req.set(name, value);
        if (method == http::verb::post || !body.empty()) {
            req.body() = body;
            req.prepare_payload();
        }
        asio::io_context client;
        beast::tcp_stream stream(client);
        stream.connect({asio::ip::make_address("127.0.0.1"), port_});
        http::write(stream, req);
        beast::flat_buffer buffer;
        http::response_parser<http::string_body> parser;
        parser.body_limit(64 << 20);
        parser.skip(method == http::verb::head);
        http::read(stream, buffer, parser);
        return convert(parser.get());
    }

    Reply get(const std::string& target, bool with_token = true) {
        std::map<std::string, std::string> headers;
        if (with_token) headers["X-Session"] = token();
        return request(http::verb::get, target, headers);
    }
    Reply post(const std::string& target, const std::string& body, bool with_token = true) {
        std::map<std::string, std::string> headers{{"Content-Type", "application/json"}};
        if (with_token) headers["X-Session"] = token();
        return request(http::verb::post, target, headers, body);
    }

private:
    // The bridge's own shutdown order: session sockets, the drain, then the sessions.
    asio::awaitable<void> stop_serving() {
        co_await bridge_->close_session_sockets();
        co_await stop_desktop_mirror(*bridge_);
        co_await server_->drain(std::chrono::seconds(1));
        co_await bridge_->close_all_sessions();
    }

    static Reply convert(const http::response<http::string_body>& res) {
        Reply reply;
        reply.status = res.result_int();
        for (const auto& field : res) {
            std::string name(field.name_string());
            for (auto& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
            reply.headers[name] = std::string(field.value());
        }
        reply.body = res.body();
        return reply;
    }

    fs::path root_;
    asio::io_context io_;
    Router router_;
    std::unique_ptr<Bridge> bridge_;
    std::unique_ptr<HttpServer> server_;
    unsigned short port_ = 0;
    std::thread thread_;
    std::atomic<bool> shutdown_requested_ = false;
};

}  // namespace calvorinth::bridge::testing
