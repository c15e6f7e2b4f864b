#pragma once
// The HTTP frame: accepts connections on one address, reads requests, runs the protection,
// the router and the handlers, and shuts down gracefully.

#include "router.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <list>

namespace calvorinth::bridge {

class HttpServer {
public:
    HttpServer(Bridge& bridge, Router& router);

    // Opens the listening socket; throws std::system_error (for example when the port is taken).
    void listen(const boost::asio::ip::tcp::endpoint& endpoint);
    boost::asio::ip::tcp::endpoint local_endpoint() const { return acceptor_.local_endpoint(); }

    boost::asio::awaitable<void> accept_loop();

    // Closes the listening socket: no new connections.
    void stop_accepting();
    // Closes idle connections, lets requests in progress run for at most `grace`, then cancels
    // what remains.
    boost::asio::awaitable<void> drain(std::chrono::steady_clock::duration grace);

private:
    struct Connection {
        boost::beast::tcp_stream* stream = nullptr;
        bool busy = false;
        boost::asio::cancellation_signal cancel;
    };

    boost::asio::awaitable<void> serve(boost::asio::ip::tcp::socket socket, Connection& connection);
    boost::asio::awaitable<Response> respond(Request& request, const RequestFacts& facts,
                                             const Router::Match& match);

    Bridge& bridge_;
    Router& router_;
    boost::asio::ip::tcp::acceptor acceptor_;
    std::list<Connection> connections_;
    bool stopping_ = false;
};

}  // namespace calvorinth::bridge
