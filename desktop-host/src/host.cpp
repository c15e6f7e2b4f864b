#include "host.hpp"

#include "common/text.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>

namespace calvorinth::desktop {

namespace asio = boost::asio;
namespace beast = boost::beast;
using asio::ip::tcp;
using namespace std::chrono_literals;
using Response = http::response<http::string_body>;

Clock Clock::system() {
    return {[] {
                return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                    .count();
            },
            [] { return std::chrono::steady_clock::now(); }};
}

Host::Host(tcp::acceptor acceptor, std::string token, Desktop& desktop, Clock clock, HostLimits limits)
    : acceptor_(std::move(acceptor)),
      token_(std::move(token)),
      desktop_(desktop),
      clock_(std::move(clock)),
      limits_(limits),
      last_(clock_.unix_seconds()) {
    host_ = "127.0.0.1:" + std::to_string(port());
}

unsigned short Host::port() const { return acceptor_.local_endpoint().port(); }

namespace {

Response reply(http::status status, unsigned version) {
    Response r{status, version};
    r.set(http::field::cache_control, "no-store");
    r.set("X-Content-Type-Options", "nosniff");
    r.set("Content-Security-Policy", "default-src 'none'; frame-ancestors 'none'");
    return r;
}

Response text_reply(http::status status, unsigned version, std::string text) {
    Response r = reply(status, version);
    r.set(http::field::content_type, "text/plain; charset=utf-8");
    r.body() = std::move(text);
    r.prepare_payload();
    return r;
}

}  // namespace

bool Host::authorised(const http::request<http::string_body>& request) const {
    auto host = request.find(http::field::host);
    if (host == request.end() || (host->value() != host_ && host->value() != "127.0.0.1:8767")) return false;
    if (request.find(http::field::origin) != request.end()) return false;
    auto authorization = request.find(http::field::authorization);
    std::string_view given;
    if (authorization != request.end()) given = std::string_view(authorization->value().data(), authorization->value().size());
    if (given.starts_with("Bearer ")) given.remove_prefix(7);
    return given.size() == token_.size() && constant_time_equal(given, token_);
}

Response Host::handle(const http::request<http::string_body>& request, bool body_cut) {
    const unsigned version = request.version();
    if (!authorised(request)) return text_reply(http::status::forbidden, version, "Unauthorized");
    last_ = clock_.unix_seconds();
    std::string_view target(request.target().data(), request.target().size());
    std::string_view path = target.substr(0, target.find('?'));
    const auto method = request.method();
    Response r;
    if (method == http::verb::get && path == "/health") {
        r = reply(http::status::ok, version);
        r.set(http::field::content_type, "application/json");
        r.body() = R"({"ready":true})";
    } else if (method == http::verb::get && path == "/frame") {
        r = frame();
        r.version(version);
    } else if (method == http::verb::post && path == "/input") {
        r = body_cut ? text_reply(http::status::bad_request, version, "Invalid input") : input(request.body());
        r.version(version);
    } else if (method == http::verb::post && path == "/stop") {
        r = reply(http::status::no_content, version);
        r.set("X-Calvorinth-Stop", "1");  // marks the reply after which the host stops; removed on write
    } else {
        return text_reply(http::status::not_found, version, "404 page not found");
    }
    r.prepare_payload();
    return r;
}

Response Host::frame() {
    auto now = clock_.steady();
    if (frame_.empty() || now - captured_ > 100ms) {
        Capture capture = desktop_.capture();
        if (capture.jpeg.empty()) return text_reply(http::status::service_unavailable, 11, "Desktop capture unavailable");
        frame_ = std::move(capture.jpeg);
        captured_ = now;
    }
    Response r = reply(http::status::ok, 11);
    r.set(http::field::content_type, "image/jpeg");
    r.body() = frame_;  // the reply's own copy: writing it never holds up the next capture
    return r;
}

Response Host::input(const std::string& body) {
    auto command = decode_command(body);
    if (!command || validate(*command)) return text_reply(http::status::bad_request, 11, "Invalid input");
    bool ok = desktop_.apply(*command);
    last_input_ = clock_.steady();
    if (command->action == "down") held_ = true;
    else if (command->action == "up" || command->action == "release") held_ = false;
    if (!ok) return text_reply(http::status::conflict, 11, std::string(desktop_.platform_name()) + " rejected input");
    return reply(http::status::no_content, 11);
}

void Host::release() {
    Command command;
    command.action = "release";
    desktop_.apply(command);
    held_ = false;
}

bool Host::watchdog_step() {
    if (held_ && clock_.steady() - last_input_ > 5s) release();
    if (clock_.unix_seconds() - last_.load() > 25) return true;
    return !desktop_.bridge_running();
}

asio::awaitable<void> Host::watchdog() {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    watchdog_timer_ = &timer;
    while (!stopped_) {
        timer.expires_after(1s);
        boost::system::error_code ec;
        co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        if (stopped_) break;
        if (watchdog_step()) stop();
    }
    watchdog_timer_ = nullptr;
}

void Host::stop() {
    if (stopped_) return;
    stopped_ = true;
    boost::system::error_code ec;
    acceptor_.close(ec);
    if (watchdog_timer_) watchdog_timer_->cancel();  // the program ends now, not at the next tick
    for (tcp::socket* socket : sockets_) {
        socket->shutdown(tcp::socket::shutdown_both, ec);
        socket->close(ec);
    }
}

asio::awaitable<void> Host::serve() {
    while (!stopped_) {
        boost::system::error_code ec;
        tcp::socket socket = co_await acceptor_.async_accept(asio::redirect_error(asio::use_awaitable, ec));
        if (ec) {
            if (stopped_ || ec == asio::error::operation_aborted) break;
            continue;  // a connection that failed while being accepted
        }
        asio::co_spawn(acceptor_.get_executor(), connection(std::move(socket)), asio::detached);
    }
}

asio::awaitable<void> Host::connection(tcp::socket socket) {
    beast::tcp_stream stream(std::move(socket));
    sockets_.push_back(&stream.socket());
    auto registered = std::prev(sockets_.end());
    try {
        beast::flat_buffer buffer(64 * 1024);
        bool first = true;
        while (!stopped_) {
            boost::system::error_code ec;
            if (!first && buffer.size() == 0) {
                // Kept alive: wait for the next request's first bytes.
                stream.expires_after(limits_.idle_time);
                std::size_t n = co_await stream.async_read_some(buffer.prepare(4096),
                                                                asio::redirect_error(asio::use_awaitable, ec));
                if (ec) break;
                buffer.commit(n);
            }
            first = false;
            auto started = std::chrono::steady_clock::now();
            http::request_parser<http::string_body> parser;
            parser.header_limit(static_cast<std::uint32_t>(limits_.header_limit));
            parser.body_limit(kInputBodyLimit);
            stream.expires_after(limits_.header_time);
            co_await http::async_read_header(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
            // A Content-Length over the limit is known with the header; a chunked body on the way.
            bool cut = ec == http::error::body_limit;
            if (ec && !cut) break;
            if (!cut) {
                stream.expires_at(started + limits_.request_time);
                co_await http::async_read(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
                cut = ec == http::error::body_limit;
                if (ec && !cut) break;
            }
            http::request<http::string_body> request = parser.release();
            Response response = handle(request, cut);
            bool stop_after = response.find("X-Calvorinth-Stop") != response.end();
            response.erase("X-Calvorinth-Stop");
            response.keep_alive(request.keep_alive() && !cut && !stop_after);
            stream.expires_after(limits_.write_time);
            co_await http::async_write(stream, response, asio::redirect_error(asio::use_awaitable, ec));
            if (stop_after) {
                stop();
                break;
            }
            if (ec || !response.keep_alive()) break;
        }
    } catch (const std::exception&) {
    }
    sockets_.erase(registered);
    boost::system::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream.socket().close(ignored);
}

}  // namespace calvorinth::desktop
