#include "http_server.hpp"

#include "bridge.hpp"
#include "common/settle.hpp"
#include "constants.hpp"
#include "failure.hpp"
#include "logging.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

namespace calvorinth::bridge {
namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

namespace {

constexpr std::size_t kHeaderLimit = 16 * 1024;
// Uploads of every kind at once: each may hold up to its limit of disk while it runs.
constexpr std::size_t kUploadsAtOnce = 2;
constexpr std::string_view kUploadsBusy = "Two uploads are already running. Try again when one has finished.";
// After the last reply: how long and how much of what the client still sends is read and dropped.
constexpr auto kLingerTime = std::chrono::seconds(2);
constexpr std::size_t kLingerBytes = 256 * 1024;

// Completes when the client has gone away (closed or reset the connection) while its request
// is being handled; data the client sends meanwhile (a pipelined request) is left for later.
asio::awaitable<void> client_hangup(tcp::socket& socket) {
    boost::system::error_code ec;
    co_await socket.async_wait(tcp::socket::wait_read, asio::redirect_error(asio::use_awaitable, ec));
    if (!ec) {
        char byte;
        const std::size_t n = socket.receive(asio::buffer(&byte, 1), tcp::socket::message_peek, ec);
        if (n > 0 && !ec) {
            asio::steady_timer forever(socket.get_executor(), asio::steady_timer::time_point::max());
            co_await forever.async_wait(asio::use_awaitable);
        }
    }
}

// An upload's body, read into one 64 KiB piece at a time.
class StreamedBody final : public BodyReader {
public:
    StreamedBody(beast::tcp_stream& stream, beast::flat_buffer& buffer, http::request_parser<http::buffer_body>& parser,
                 std::chrono::steady_clock::duration silence)
        : stream_(stream), buffer_(buffer), parser_(parser), silence_(silence), piece_(64 * 1024) {
        parser_.body_limit(boost::none);  // the handler bounds what it reads
    }

    asio::awaitable<std::string_view> next() override {
        while (!parser_.is_done()) {
            auto& body = parser_.get().body();
            body.data = piece_.data();
            body.size = piece_.size();
            body.more = true;
            stream_.expires_after(silence_);
            boost::system::error_code ec;
            co_await http::async_read_some(stream_, buffer_, parser_, asio::redirect_error(asio::use_awaitable, ec));
            stream_.expires_never();
            if (ec == http::error::need_buffer) ec = {};
            if (ec) {
                broken_ = true;
                throw boost::system::system_error(ec);
            }
            const std::size_t filled = piece_.size() - body.size;
            if (filled > 0) co_return std::string_view(piece_.data(), filled);
        }
        co_return std::string_view();
    }

    // The connection failed while the body was read: no reply can reach the client.
    bool broken() const { return broken_; }

private:
    beast::tcp_stream& stream_;
    beast::flat_buffer& buffer_;
    http::request_parser<http::buffer_body>& parser_;
    std::chrono::steady_clock::duration silence_;
    std::vector<char> piece_;
    bool broken_ = false;
};

}  // namespace

HttpServer::HttpServer(Bridge& bridge, Router& router, ServerLimits limits)
    : bridge_(bridge), router_(router), acceptor_(bridge.executor()), limits_(limits) {}

void HttpServer::listen(const tcp::endpoint& endpoint) {
    acceptor_.open(endpoint.protocol());
#ifndef _WIN32
    acceptor_.set_option(tcp::acceptor::reuse_address(true));
#else
    // Windows lets a second process bind the same port with SO_REUSEADDR; refuse sharing instead.
    using exclusive = asio::detail::socket_option::boolean<SOL_SOCKET, SO_EXCLUSIVEADDRUSE>;
    acceptor_.set_option(exclusive(true));
#endif
    acceptor_.bind(endpoint);
    acceptor_.listen();
}

void HttpServer::stop_accepting() {
    stopping_ = true;
    boost::system::error_code ignored;
    acceptor_.close(ignored);
}

asio::awaitable<void> HttpServer::accept_loop() {
    while (!stopping_) {
        boost::system::error_code ec;
        tcp::socket socket = co_await acceptor_.async_accept(asio::redirect_error(asio::use_awaitable, ec));
        if (ec) {
            if (stopping_ || ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor) co_return;
            continue;
        }
        if (connections_.size() >= limits_.max_connections) {
            socket.close(ec);
            continue;
        }
        make_room_for_reading();
        auto& connection = connections_.emplace_back();
        auto where = std::prev(connections_.end());
        asio::co_spawn(acceptor_.get_executor(), serve(std::move(socket), connection),
                       asio::bind_cancellation_slot(connection.cancel.slot(),
                                                    [this, where](std::exception_ptr) { connections_.erase(where); }));
    }
}

void HttpServer::make_room_for_reading() {
    std::size_t reading = 0;
    Connection* longest = nullptr;
    for (auto& connection : connections_) {
        if (!connection.reading || !connection.stream) continue;
        ++reading;
        if (!longest || connection.reading_since < longest->reading_since) longest = &connection;
    }
    if (reading < limits_.max_reading || !longest) return;
    longest->reading = false;
    boost::system::error_code ignored;
    longest->stream->socket().close(ignored);
}

asio::awaitable<void> HttpServer::drain(std::chrono::steady_clock::duration grace) {
    for (auto& connection : connections_)
        if (!connection.busy && connection.stream) connection.stream->socket().close();

    asio::steady_timer timer(co_await asio::this_coro::executor);
    const auto deadline = std::chrono::steady_clock::now() + grace;
    while (!connections_.empty() && !drain_cut_ && std::chrono::steady_clock::now() < deadline) {
        for (auto& connection : connections_)
            if (!connection.busy && connection.stream) connection.stream->socket().close();
        timer.expires_after(std::chrono::milliseconds(20));
        co_await timer.async_wait(asio::use_awaitable);
    }
    for (auto& connection : connections_) {
        if (connection.busy) log::info("Still running at shutdown, cancelled: " + connection.busy_with);
        connection.cancel.emit(asio::cancellation_type::terminal);
    }
    while (!connections_.empty()) {
        timer.expires_after(std::chrono::milliseconds(5));
        co_await timer.async_wait(asio::use_awaitable);
    }
}

asio::awaitable<Response> HttpServer::respond(const RequestFacts& facts, const std::function<asio::awaitable<Response>()>& handle) {
    try {
        co_return co_await handle();
    } catch (const HttpRefusal&) {
        throw;
    } catch (const UserFailure& failure) {
        std::string text = failure.what();
        if (text.empty()) text = text::kTimeout;
        log::warning(facts.path + ": " + failure.kind());
        co_return json_reply(json::object{{"error", text}}, http::status::bad_request);
    } catch (const std::system_error& failure) {
        log::warning(facts.path + ": OSError");
        co_return json_reply(json::object{{"error", failure.what()}}, http::status::bad_request);
    }
}

asio::awaitable<void> HttpServer::serve(tcp::socket socket, Connection& connection) {
    beast::tcp_stream stream(std::move(socket));
    connection.stream = &stream;
    beast::flat_buffer buffer;
    struct Reset {
        Connection& c;
        ~Reset() { c.stream = nullptr; c.busy = false; c.reading = false; }
    } reset{connection};
    const auto start_reading = [&connection] {
        connection.reading = true;
        connection.reading_since = std::chrono::steady_clock::now();
    };

    while (!stopping_) {
        http::request_parser<http::string_body> parser;
        parser.header_limit(kHeaderLimit);
        // The body limit is applied once the headers are in, so that a body announced too
        // large is answered with 413 rather than a dropped connection.
        parser.body_limit(boost::none);
        connection.busy = false;
        start_reading();
        stream.expires_after(limits_.header_time);
        boost::system::error_code ec;
        co_await http::async_read_header(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
        connection.reading = false;
        if (ec) break;
        connection.busy = true;
        stream.expires_never();

        Request& request = parser.get();
        const RequestFacts facts = request_facts(request);
        connection.busy_with.assign(request.method_string()).append(" ").append(facts.path);
        const bool upgrade = beast::websocket::is_upgrade(request);
        const bool head_request = request.method() == http::verb::head;  // the parser may move on to an upload
        const Protection protection = protect(facts, {bridge_.token(), bridge_.allowed_origins});

        Response reply;
        bool plain_refusal = false;
        bool streamed = false;  // the parser went to an upload handler
        if (protection.outcome == Protection::Outcome::refuse) {
            reply = text_reply(*protection.status, protection.body, protection.content_type);
            if (protection.cors_on_refusal) {
                reply.set(http::field::access_control_allow_origin, protection.origin);
                reply.set(http::field::vary, "Origin");
            }
            plain_refusal = true;
        } else if (protection.outcome == Protection::Outcome::preflight) {
            reply = Response{http::status::no_content, 11};
        } else {
            const Router::Match match = router_.find(request.method(), facts.path, upgrade);
            if (match.socket) {
                RequestContext context{bridge_, request, facts, match.params};
                co_await (*match.socket)(context, stream);
                co_return;
            }
            try {
                if (match.upload && uploads_ >= kUploadsAtOnce) {
                    // Refused before its body is read (the connection then closes).
                    streamed = true;
                    log::warning(facts.path + ": UploadsBusy");
                    reply = json_reply(json::object{{"error", kUploadsBusy}}, http::status::too_many_requests);
                } else if (match.upload) {
                    streamed = true;
                    ++uploads_;
                    struct Slot {
                        std::size_t& uploads;
                        ~Slot() { --uploads; }
                    } slot{uploads_};
                    Request head = request;  // the headers; the body stays on the wire
                    http::request_parser<http::buffer_body> body_parser(std::move(parser));
                    StreamedBody body(stream, buffer, body_parser, limits_.body_time);
                    RequestContext context{bridge_, head, facts, match.params};
                    reply = co_await respond(facts, [&] { return (*match.upload)(context, body); });
                    if (body.broken()) break;
                } else {
                    if (!match.handler) throw HttpRefusal(http::status::method_not_allowed, "405: Method Not Allowed");
                    if (!parser.is_done()) {
                        // Every body is read whole into memory, so every body is bounded, whatever
                        // its type; one that is too large is refused unread.
                        if (auto length = parser.content_length(); length && *length > kBodyLimit)
                            throw HttpRefusal(http::status::payload_too_large, "413: Request Entity Too Large");
                        parser.body_limit(kBodyLimit);
                        start_reading();
                        stream.expires_after(limits_.body_time);
                        co_await http::async_read(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
                        connection.reading = false;
                        stream.expires_never();
                        if (ec == http::error::body_limit)
                            throw HttpRefusal(http::status::payload_too_large, "413: Request Entity Too Large");
                        if (ec) break;
                    }
                    // An abandoned request is cancelled, which ends the ADB commands it runs.
                    RequestContext context{bridge_, request, facts, match.params};
                    auto outcome = co_await (settle(respond(facts, [&] { return (*match.handler)(context); })) ||
                                             client_hangup(stream.socket()));
                    if (outcome.index() == 1) break;
                    reply = std::get<0>(std::move(outcome)).get();
                }
            } catch (const HttpRefusal& refusal) {
                reply = text_reply(refusal.status(), refusal.what());
                plain_refusal = true;
            } catch (const boost::system::system_error& failure) {
                if (failure.code() == asio::error::operation_aborted) throw;
                log::error(facts.path + ": " + failure.what());
                reply = text_reply(http::status::internal_server_error, "500 Internal Server Error");
            } catch (const std::exception& failure) {
                log::error(facts.path + ": " + failure.what());
                reply = text_reply(http::status::internal_server_error, "500 Internal Server Error");
            }
        }
        if (!plain_refusal) add_reply_headers(reply, protection, facts.path, bridge_.allowed_origins, false);

        if (head_request) {
            const auto length = reply.body().size();
            reply.body().clear();
            reply.content_length(length);
        } else if (reply.result() == http::status::no_content) {
            reply.body().clear();
            reply.erase(http::field::content_length);
            reply.erase(http::field::content_type);
        }
        // A body we did not read would be taken for the next request: close instead.
        const bool keep_alive = !streamed && request.keep_alive() && parser.is_done() && !stopping_;
        reply.keep_alive(keep_alive);
        // A client that does not read its reply is given up on.
        stream.expires_after(limits_.write_time);
        co_await http::async_write(stream, reply, asio::redirect_error(asio::use_awaitable, ec));
        stream.expires_never();
        if (ec || !keep_alive) break;
    }
    boost::system::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
    // Closing with unread data would reset the connection and could destroy the reply (a 413)
    // before the client reads it: what the client still sends is read and dropped, within bounds.
    connection.busy = false;
    if (stream.socket().is_open() && !stopping_) {
        stream.expires_after(kLingerTime);
        std::size_t dropped = 0;
        char sink[4096];
        while (dropped < kLingerBytes) {
            const std::size_t n = co_await stream.async_read_some(asio::buffer(sink), asio::redirect_error(asio::use_awaitable, ignored));
            if (ignored || n == 0) break;
            dropped += n;
        }
    }
    stream.socket().close(ignored);
}

}  // namespace calvorinth::bridge
