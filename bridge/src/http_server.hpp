#pragma once
// The HTTP frame: accepts connections on one address, reads requests, runs the protection,
// the router and the handlers, and shuts down gracefully.

#include "router.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstddef>
#include <functional>
#include <list>

namespace calvorinth::bridge {

// Bounds that keep slow or hostile clients from holding the server.
struct ServerLimits {
    // Open connections; a connection beyond this is closed at once.
    std::size_t max_connections = 512;
    // Connections still waiting for (the rest of) a request. Past this, the one waiting longest
    // is closed to make room, so new requests are served while slow clients hold theirs.
    std::size_t max_reading = 448;
    // Waiting for the headers of a request, the first one or the next on a kept-alive connection.
    std::chrono::steady_clock::duration header_time = std::chrono::seconds(75);
    // Reading a whole request body, and writing a whole reply.
    std::chrono::steady_clock::duration body_time = std::chrono::seconds(15);
    std::chrono::steady_clock::duration write_time = std::chrono::seconds(15);
};

class HttpServer {
public:
    HttpServer(Bridge& bridge, Router& router, ServerLimits limits = {});

    // Opens the listening socket; throws std::system_error (for example when the port is taken).
    void listen(const boost::asio::ip::tcp::endpoint& endpoint);
    boost::asio::ip::tcp::endpoint local_endpoint() const { return acceptor_.local_endpoint(); }

    boost::asio::awaitable<void> accept_loop();

    // Closes the listening socket: no new connections.
    void stop_accepting();
    // Closes idle connections, lets requests in progress run for at most `grace`, then cancels
    // what remains.
    boost::asio::awaitable<void> drain(std::chrono::steady_clock::duration grace);
    // Ends the wait of a drain in progress: what remains is cancelled now.
    void cut_drain_short() { drain_cut_ = true; }

    std::size_t connection_count() const { return connections_.size(); }

private:
    struct Connection {
        boost::beast::tcp_stream* stream = nullptr;
        bool busy = false;
        std::string busy_with;  // method and path of the request in progress (for the log)
        // Waiting for a request's headers or body, since `reading_since`.
        bool reading = false;
        std::chrono::steady_clock::time_point reading_since;
        boost::asio::cancellation_signal cancel;
    };
    // Closes the connection that has waited longest for its request when too many wait.
    void make_room_for_reading();

    boost::asio::awaitable<void> serve(boost::asio::ip::tcp::socket socket, Connection& connection);
    // Runs a handler and turns its user-facing failures into 400 replies.
    boost::asio::awaitable<Response> respond(const RequestFacts& facts,
                                             const std::function<boost::asio::awaitable<Response>()>& handle);

    Bridge& bridge_;
    Router& router_;
    boost::asio::ip::tcp::acceptor acceptor_;
    ServerLimits limits_;
    std::list<Connection> connections_;
    std::size_t uploads_ = 0;  // upload bodies being read and handled, of every kind together
    bool stopping_ = false;
    bool drain_cut_ = false;
};

}  // namespace calvorinth::bridge
