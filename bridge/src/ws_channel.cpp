#include "ws_channel.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffers_iterator.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_cat.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include <array>

namespace calvorinth::bridge {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;

WsChannel::WsChannel(beast::tcp_stream stream, WsLimits limits)
    : ws_(std::move(stream)), limits_(limits), watchdog_(ws_.get_executor()) {
    ws_.read_message_max(limits_.message);
    ws_.auto_fragment(false);
    websocket::permessage_deflate no_compression;
    no_compression.server_enable = false;
    no_compression.client_enable = false;
    ws_.set_option(no_compression);
    ws_.control_callback([this](websocket::frame_type kind, beast::string_view) {
        if (kind == websocket::frame_type::pong) pong_seen_ = true;
    });
}

asio::awaitable<void> WsChannel::accept(const UpgradeRequest& request, const Decorator& decorate) {
    ws_.set_option(websocket::stream_base::decorator(decorate));
    auto [ec] = co_await ws_.async_accept(request, asio::as_tuple(asio::use_awaitable));
    accepting_ = false;
    if (ec) throw boost::system::system_error(ec);
    open_ = true;
}

void WsChannel::arm(std::chrono::steady_clock::duration limit) {
    send_deadline_ = std::chrono::steady_clock::now() + limit;
    if (!watching_) watch();
}

// Wakes at the deadline of the send in progress; drops the connection when that send is
// still in progress, follows a later send, and rests while nothing is being sent.
void WsChannel::watch() {
    watching_ = true;
    watchdog_.expires_at(*send_deadline_);
    watchdog_.async_wait([weak = weak_from_this()](boost::system::error_code ec) {
        auto self = weak.lock();
        if (!self) return;
        self->watching_ = false;
        if (ec || !self->send_deadline_) return;
        if (std::chrono::steady_clock::now() >= *self->send_deadline_) self->drop();
        else self->watch();
    });
}

void WsChannel::drop() {
    open_ = false;
    accepting_ = false;
    boost::system::error_code ignored;
    beast::get_lowest_layer(ws_).socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(ws_).socket().close(ignored);
}

template <typename Buffers>
asio::awaitable<bool> WsChannel::write(bool binary, const Buffers& buffers) {
    if (!open_) co_return false;
    auto self = shared_from_this();
    auto held = co_await write_lock_.lock();
    if (!open_) co_return false;
    arm(kSendLimit);
    ws_.binary(binary);
    auto [ec, written] = co_await ws_.async_write(buffers, asio::as_tuple(asio::use_awaitable));
    disarm();
    if (ec) {
        drop();
        co_return false;
    }
    co_return true;
}

asio::awaitable<bool> WsChannel::send_text(const json::object& message) {
    const std::string text = to_json_text(message);
    co_return co_await write(false, asio::buffer(text));
}

asio::awaitable<bool> WsChannel::send_binary(asio::const_buffer frame) {
    co_return co_await write(true, frame);
}

asio::awaitable<bool> WsChannel::send_binary(asio::const_buffer kind, asio::const_buffer rest) {
    co_return co_await write(true, std::array<asio::const_buffer, 2>{kind, rest});
}

asio::awaitable<std::optional<std::string>> WsChannel::read_text() {
    auto& buffer = read_buffer_;  // kept between reads: no allocation per message
    // Once a close has begun, the close itself reads the peer's answer: a read started
    // meanwhile would hold the stream's read side and keep the close waiting.
    while (open_) {
        buffer.clear();
        auto [ec, n] = co_await ws_.async_read(buffer, asio::as_tuple(asio::use_awaitable));
        if (ec) {
            open_ = false;
            // A peer that ignores the limit or breaks the protocol is not worth a close frame.
            if (ec != websocket::error::closed) drop();
            co_return std::nullopt;
        }
        if (ws_.got_text()) co_return beast::buffers_to_string(buffer.data());
    }
    co_return std::nullopt;
}

asio::awaitable<void> WsChannel::heartbeat() {
    asio::steady_timer timer(ws_.get_executor());
    auto self = shared_from_this();
    while (open_) {
        timer.expires_after(limits_.heartbeat);
        co_await timer.async_wait(asio::use_awaitable);
        if (!open_) break;
        pong_seen_ = false;
        {
            auto held = co_await write_lock_.lock();
            if (!open_) break;
            arm(kSendLimit);
            auto [ec] = co_await ws_.async_ping({}, asio::as_tuple(asio::use_awaitable));
            disarm();
            if (ec) {
                drop();
                break;
            }
        }
        timer.expires_after(limits_.pong);
        co_await timer.async_wait(asio::use_awaitable);
        if (!pong_seen_ && open_) drop();
    }
}

asio::awaitable<void> WsChannel::close(websocket::close_reason reason) {
    auto self = shared_from_this();
    if (closing_ || !open_) {
        co_await finish();
        co_return;
    }
    closing_ = true;
    open_ = false;  // no sends after the close frame
    auto held = co_await write_lock_.lock();
    arm(kSendLimit);
    auto [ec] = co_await ws_.async_close(reason, asio::as_tuple(asio::use_awaitable));
    disarm();
    closing_ = false;
    if (ec) drop();
}

asio::awaitable<void> WsChannel::finish() {
    auto self = shared_from_this();
    auto held = co_await write_lock_.lock();
}

}  // namespace calvorinth::bridge
