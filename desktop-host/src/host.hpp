#pragma once
// The host's HTTP interface on 127.0.0.1: the request checks, the four routes, the frame cache
// and the watchdog.

#include "desktop.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/http.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <string>

namespace calvorinth::desktop {

namespace http = boost::beast::http;

struct Clock {
    std::function<std::int64_t()> unix_seconds;
    std::function<std::chrono::steady_clock::time_point()> steady;
    static Clock system();
};

struct HostLimits {
    std::chrono::steady_clock::duration header_time = std::chrono::seconds(5);
    std::chrono::steady_clock::duration request_time = std::chrono::seconds(10);
    std::chrono::steady_clock::duration write_time = std::chrono::seconds(10);
    std::chrono::steady_clock::duration idle_time = std::chrono::seconds(15);
    std::size_t header_limit = 8192;
};

class Host {
public:
    Host(boost::asio::ip::tcp::acceptor acceptor, std::string token, Desktop& desktop, Clock clock = Clock::system(),
         HostLimits limits = {});

    // "127.0.0.1:" and the port.
    const std::string& host() const { return host_; }
    unsigned short port() const;

    // Accepts and serves until stop(); the watchdog runs beside it.
    boost::asio::awaitable<void> serve();
    boost::asio::awaitable<void> watchdog();

    // Closes the listener and every connection; harmless when already stopped.
    void stop();
    bool stopped() const { return stopped_; }

    // The answer to one request; `body_cut` when its body went past the input limit.
    http::response<http::string_body> handle(const http::request<http::string_body>& request, bool body_cut = false);

    // One round of the watchdog: releases a button held too long; true when the host must stop.
    bool watchdog_step();

    // The "release" action, applied when the host ends whatever happened.
    void release();

private:
    boost::asio::awaitable<void> connection(boost::asio::ip::tcp::socket socket);
    http::response<http::string_body> frame();
    http::response<http::string_body> input(const std::string& body);
    bool authorised(const http::request<http::string_body>& request) const;

    boost::asio::ip::tcp::acceptor acceptor_;
    std::string token_;
    std::string host_;
    Desktop& desktop_;
    Clock clock_;
    HostLimits limits_;
    std::atomic<std::int64_t> last_;
    // Changed only on the one event-loop thread, so no lock is needed: a capture and an
    // injection never overlap, and a reply is written from its own copy of the frame.
    std::string frame_;
    std::chrono::steady_clock::time_point captured_{};
    bool held_ = false;
    std::chrono::steady_clock::time_point last_input_{};
    bool stopped_ = false;
    boost::asio::steady_timer* watchdog_timer_ = nullptr;
    std::list<boost::asio::ip::tcp::socket*> sockets_;
};

}  // namespace calvorinth::desktop
