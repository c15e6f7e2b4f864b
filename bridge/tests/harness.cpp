#include "harness.hpp"

#include "app.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <fstream>

#include <unistd.h>

namespace calvorinth::bridge::testing {

fs::path fresh_dir(const std::string& name) {
    fs::path dir = fs::temp_directory_path() / ("calvorinth-" + name + "-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

void write_text(const fs::path& path, const std::string& text, bool executable) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
    if (executable)
        fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec,
                        fs::perm_options::replace);
}

json::value Reply::json() const {
    json::value v;
    parse_json(body, v);
    return v;
}

BridgeHarness::BridgeHarness(const std::string& name, const std::string& adb_script,
                             std::optional<fs::path> state_dir, ServerLimits limits)
    : root_(fresh_dir(name)) {
    write_text(root_ / "index.html", "<meta name=\"session\" content=\"__TOKEN__\"><p>__TOKEN__</p>");
    write_text(root_ / "app.js", "console.log('app');");
    write_text(root_ / "vendor" / "scrcpy-server-v" CALVORINTH_SCRCPY_VERSION, "server");
    BridgeConfig config;
    config.root = root_;
    config.adb = root_ / "adb";
    if (!adb_script.empty()) write_text(config.adb, "#!/bin/sh\n" + adb_script, true);
    config.state_dir = state_dir;
    config.open_browser = false;
    bridge_ = std::make_unique<Bridge>(io_.get_executor(), config, "T0ken_abcdefghijklmnopqrstuvwxyz0123456789");
    add_routes(router_);
    server_ = std::make_unique<HttpServer>(*bridge_, router_, limits);
    bridge_->request_shutdown = [this](std::chrono::milliseconds) { shutdown_requested_ = true; };
    server_->listen({asio::ip::make_address("127.0.0.1"), 0});
    port_ = server_->local_endpoint().port();
    asio::co_spawn(io_, server_->accept_loop(), asio::detached);
    thread_ = std::thread([this] { io_.run(); });
}

BridgeHarness::~BridgeHarness() {
    asio::post(io_, [this] {
        server_->stop_accepting();
        asio::co_spawn(io_, stop_serving(), [this](std::exception_ptr) { io_.stop(); });
    });
    thread_.join();
    fs::remove_all(root_);
}

std::size_t BridgeHarness::connection_count() {
    return on_bridge([this](Bridge&) -> std::size_t { return server_->connection_count(); });
}

Reply BridgeHarness::raw(const std::string& bytes) {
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

Reply BridgeHarness::request(http::verb method, const std::string& target, std::map<std::string, std::string> headers,
                             const std::string& body) {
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

Reply BridgeHarness::get(const std::string& target, bool with_token) {
    std::map<std::string, std::string> headers;
    if (with_token) headers["X-Session"] = token();
    return request(http::verb::get, target, headers);
}

Reply BridgeHarness::post(const std::string& target, const std::string& body, bool with_token) {
    std::map<std::string, std::string> headers{{"Content-Type", "application/json"}};
    if (with_token) headers["X-Session"] = token();
    return request(http::verb::post, target, headers, body);
}

asio::awaitable<void> BridgeHarness::stop_serving() {
    co_await bridge_->close_session_sockets();
    co_await stop_desktop_mirror(*bridge_);
    co_await server_->drain(std::chrono::seconds(1));
    co_await bridge_->close_all_sessions();
}

Reply BridgeHarness::convert(const http::response<http::string_body>& res) {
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

}  // namespace calvorinth::bridge::testing
