#pragma once
// One browser WebSocket of a session: sends that never queue (each frame is handed to the
// socket within 3 s, or the connection is dropped), the heartbeat, and closing from any task.
// Writers take turns; a closed channel refuses every send without touching the socket.

#include "common/async_mutex.hpp"
#include "common/json.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace calvorinth::bridge {

// What differs between the kinds of socket (the defaults are a session's).
struct WsLimits {
    std::size_t message = 4096;  // the largest incoming message
    std::chrono::steady_clock::duration heartbeat = std::chrono::seconds(15);
    std::chrono::steady_clock::duration pong = std::chrono::milliseconds(7500);
};

class WsChannel : public std::enable_shared_from_this<WsChannel> {
public:
    using Stream = boost::beast::websocket::stream<boost::beast::tcp_stream>;
    using UpgradeRequest = boost::beast::http::request<boost::beast::http::string_body>;
    using Decorator = std::function<void(boost::beast::websocket::response_type&)>;

    static constexpr auto kSendLimit = std::chrono::seconds(3);

    explicit WsChannel(boost::beast::tcp_stream stream, WsLimits limits = {});

    // The upgrade: incoming messages limited to the message limit, no compression.
    boost::asio::awaitable<void> accept(const UpgradeRequest& request, const Decorator& decorate);

    // Open: the handshake is done and the connection has not ended.
    bool is_open() const { return open_; }
    // Open, or still in its handshake.
    bool in_use() const { return open_ || accepting_; }

    // Each returns whether the frame was handed to the socket. A failure or a send that takes
    // longer than kSendLimit drops the connection.
    boost::asio::awaitable<bool> send_text(const boost::json::object& message);
    boost::asio::awaitable<bool> send_binary(boost::asio::const_buffer frame);
    boost::asio::awaitable<bool> send_binary(boost::asio::const_buffer kind, boost::asio::const_buffer rest);

    // The next text message; nothing when the connection has ended. Binary messages are
    // skipped. A message over the limit ends the connection.
    boost::asio::awaitable<std::optional<std::string>> read_text();

    // Pings every heartbeat; drops the connection when a pong is missing for the pong limit.
    // Runs until the connection ends.
    boost::asio::awaitable<void> heartbeat();

    // Sends a close frame with `reason` (a code, and text if any; once, later calls only wait
    // for the first) and lets the reader see the end. Bounded by kSendLimit.
    boost::asio::awaitable<void> close(boost::beast::websocket::close_reason reason);

    // Ends the connection at once, without a close frame.
    void drop();

    // Waits until no send is in progress; afterwards nothing touches the stream again.
    boost::asio::awaitable<void> finish();

private:
    template <typename Buffers>
    boost::asio::awaitable<bool> write(bool binary, const Buffers& buffers);

    // Drops the connection unless disarmed within `limit`. Sends take turns, so one deadline
    // and one watchdog timer serve them all (no timer per frame).
    void arm(std::chrono::steady_clock::duration limit);
    void disarm() { send_deadline_.reset(); }
    void watch();

    Stream ws_;
    WsLimits limits_;
    boost::beast::flat_buffer read_buffer_;
    boost::asio::steady_timer watchdog_;
    std::optional<std::chrono::steady_clock::time_point> send_deadline_;
    bool watching_ = false;
    AsyncMutex write_lock_;
    bool open_ = false;
    bool accepting_ = true;
    bool closing_ = false;
    bool pong_seen_ = false;
};

}  // namespace calvorinth::bridge
