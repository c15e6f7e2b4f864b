// The host's HTTP interface with a stand-in desktop: the request checks and routes, the frame
// cache, the watchdog on an injected clock, and the server's limits over real connections.

#include "host.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace calvorinth::desktop;
namespace asio = boost::asio;
using asio::ip::tcp;
using namespace std::chrono_literals;

namespace {

const std::string kToken = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFG";

struct FakeDesktop : Desktop {
    std::atomic<int> captures{0};
    bool fail_capture = false;
    bool reject_input = false;
    bool bridge_alive = true;
    std::size_t frame_bytes = 1000;
    std::vector<Command> applied;

    Capture capture() override {
        ++captures;
        if (fail_capture) return {{}, "capture failed"};
        return {std::string(frame_bytes, static_cast<char>('a' + captures % 26)), {}};
    }
    bool apply(const Command& c) override {
        applied.push_back(c);
        return !reject_input;
    }
    bool bridge_running() override { return bridge_alive; }
    const char* platform_name() const override { return "Windows"; }
};

struct FakeTime {
    std::int64_t unix = 1'700'000'000;
    std::chrono::steady_clock::time_point steady{std::chrono::hours(1)};
    Clock clock() {
        return {[this] { return unix; }, [this] { return steady; }};
    }
    void advance(std::chrono::milliseconds ms) {
        steady += ms;
        unix = 1'700'000'000 + std::chrono::duration_cast<std::chrono::seconds>(steady.time_since_epoch() - std::chrono::hours(1)).count();
    }
};

tcp::acceptor loopback_acceptor(asio::io_context& io) {
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
    return acceptor;
}

struct Rig {
    asio::io_context io;
    FakeDesktop desktop;
    FakeTime time;
    Host host{loopback_acceptor(io), kToken, desktop, time.clock()};

    http::response<http::string_body> send(http::verb method, std::string target, std::string body = "",
                                           std::vector<std::pair<std::string, std::string>> headers = {}) {
        http::request<http::string_body> request{method, target, 11};
        bool custom_host = false;
        for (auto& [k, v] : headers) {
            request.set(k, v);
            custom_host |= k == "Host";
        }
        if (!custom_host) request.set(http::field::host, host.host());
        if (std::none_of(headers.begin(), headers.end(), [](auto& h) { return h.first == "Authorization"; }))
            request.set(http::field::authorization, "Bearer " + kToken);
        request.body() = std::move(body);
        request.prepare_payload();
        return host.handle(request);
    }
};

}  // namespace

TEST(HostRequests, ChecksHostOriginAndTokenBeforeRouting) {
    Rig rig;
    const std::string own = rig.host.host();
    const std::string port = own.substr(own.find(':') + 1);
    struct Case {
        const char* what;
        http::verb method;
        std::string target;
        std::vector<std::pair<std::string, std::string>> headers;
        int status;
        std::string body;
    };
    const Case cases[] = {
        {"health", http::verb::get, "/health", {}, 200, R"({"ready":true})"},
        {"health with a query", http::verb::get, "/health?x=1", {}, 200, R"({"ready":true})"},
        {"tunnel host", http::verb::get, "/health", {{"Host", "127.0.0.1:8767"}}, 200, R"({"ready":true})"},
        {"bare token", http::verb::get, "/health", {{"Authorization", kToken}}, 200, R"({"ready":true})"},
        {"localhost name", http::verb::get, "/health", {{"Host", "localhost:" + port}}, 403, "Unauthorized"},
        {"other port", http::verb::get, "/health", {{"Host", "127.0.0.1:1"}}, 403, "Unauthorized"},
        {"any origin", http::verb::get, "/health", {{"Origin", "http://127.0.0.1:" + port}}, 403, "Unauthorized"},
        {"empty origin", http::verb::get, "/health", {{"Origin", ""}}, 403, "Unauthorized"},
        {"wrong token", http::verb::get, "/health", {{"Authorization", "Bearer " + kToken.substr(1) + "x"}}, 403,
         "Unauthorized"},
        {"short token", http::verb::get, "/health", {{"Authorization", "Bearer " + kToken.substr(1)}}, 403,
         "Unauthorized"},
        {"lower-case scheme", http::verb::get, "/health", {{"Authorization", "bearer " + kToken}}, 403, "Unauthorized"},
        {"no token", http::verb::get, "/health", {{"Authorization", ""}}, 403, "Unauthorized"},
        {"unknown path", http::verb::get, "/nothing", {}, 404, "404 page not found"},
        {"wrong method", http::verb::post, "/frame", {}, 404, "404 page not found"},
        {"get input", http::verb::get, "/input", {}, 404, "404 page not found"},
    };
    for (const auto& c : cases) {
        auto r = rig.send(c.method, c.target, "", c.headers);
        EXPECT_EQ(r.result_int(), c.status) << c.what;
        EXPECT_EQ(r.body(), c.body) << c.what;
        EXPECT_EQ(r[http::field::cache_control], "no-store") << c.what;
        EXPECT_EQ(r["X-Content-Type-Options"], "nosniff") << c.what;
        EXPECT_EQ(r["Content-Security-Policy"], "default-src 'none'; frame-ancestors 'none'") << c.what;
    }
}

TEST(HostRequests, InputIsDecodedValidatedAndApplied) {
    Rig rig;
    struct Case {
        std::string body;
        bool reject;
        int status;
        std::string reply;
    };
    const Case cases[] = {
        {R"({"action":"click","x":0.5,"y":0.5})", false, 204, ""},
        {R"({"action":"click","x":0.5,"y":0.5})", true, 409, "Windows rejected input"},
        {R"({"action":"click"}{"action":"click"})", false, 400, "Invalid input"},
        {R"({"action":"click","z":1})", false, 400, "Invalid input"},
        {R"({"action":"key","key":"Enter"})", false, 400, "Invalid input"},
        {R"({"action":"scroll","delta":11})", false, 400, "Invalid input"},
        {"not json", false, 400, "Invalid input"},
    };
    for (const auto& c : cases) {
        rig.desktop.applied.clear();
        rig.desktop.reject_input = c.reject;
        auto r = rig.send(http::verb::post, "/input", c.body);
        EXPECT_EQ(r.result_int(), c.status) << c.body;
        EXPECT_EQ(r.body(), c.reply) << c.body;
        EXPECT_EQ(rig.desktop.applied.size(), c.status == 400 ? 0u : 1u) << "only valid commands are applied: " << c.body;
    }
}

TEST(HostFrames, AtMostOneCapturePer100Milliseconds) {
    Rig rig;
    auto first = rig.send(http::verb::get, "/frame");
    EXPECT_EQ(first.result_int(), 200);
    EXPECT_EQ(first[http::field::content_type], "image/jpeg");
    rig.time.advance(100ms);
    auto second = rig.send(http::verb::get, "/frame");
    EXPECT_EQ(second.body(), first.body());
    EXPECT_EQ(rig.desktop.captures, 1);
    rig.time.advance(1ms);
    auto third = rig.send(http::verb::get, "/frame");
    EXPECT_NE(third.body(), first.body());
    EXPECT_EQ(rig.desktop.captures, 2);

    // A failed capture answers 503 and is tried again on the next request.
    rig.desktop.fail_capture = true;
    rig.time.advance(200ms);
    auto failed = rig.send(http::verb::get, "/frame");
    EXPECT_EQ(failed.result_int(), 503);
    EXPECT_EQ(failed.body(), "Desktop capture unavailable");
    rig.desktop.fail_capture = false;
    EXPECT_EQ(rig.send(http::verb::get, "/frame").result_int(), 200);
    EXPECT_EQ(rig.desktop.captures, 4);
}

TEST(HostWatchdog, ReleasesAHeldButtonAndStopsWhenAlone) {
    Rig rig;
    ASSERT_EQ(rig.send(http::verb::post, "/input", R"({"action":"down","x":0.1,"y":0.1})").result_int(), 204);
    rig.time.advance(5000ms);
    EXPECT_FALSE(rig.host.watchdog_step());
    EXPECT_EQ(rig.desktop.applied.size(), 1u) << "held for exactly 5 s: not yet released";
    rig.time.advance(1000ms);
    EXPECT_FALSE(rig.host.watchdog_step());
    ASSERT_EQ(rig.desktop.applied.size(), 2u);
    EXPECT_EQ(rig.desktop.applied[1].action, "release");
    rig.time.advance(1000ms);
    rig.host.watchdog_step();
    EXPECT_EQ(rig.desktop.applied.size(), 2u) << "released once";

    // An "up" clears the hold: no release follows.
    rig.send(http::verb::post, "/input", R"({"action":"down"})");
    rig.send(http::verb::post, "/input", R"({"action":"up"})");
    rig.time.advance(10s);
    rig.host.watchdog_step();
    EXPECT_EQ(rig.desktop.applied.back().action, "up");

    // 25 s without an authorised request ends the host; refused requests do not count.
    rig.send(http::verb::get, "/health");
    rig.time.advance(25s);
    EXPECT_FALSE(rig.host.watchdog_step());
    rig.send(http::verb::get, "/health", "", {{"Authorization", "Bearer nope"}});
    rig.time.advance(1s);
    EXPECT_TRUE(rig.host.watchdog_step());

    Rig gone;
    EXPECT_FALSE(gone.host.watchdog_step());
    gone.desktop.bridge_alive = false;
    EXPECT_TRUE(gone.host.watchdog_step());
}

namespace {

// The host serving on its own thread, driven by real clients.
struct LiveRig {
    asio::io_context io;
    FakeDesktop desktop;
    Host host{loopback_acceptor(io), kToken, desktop};
    std::thread thread;
    LiveRig(std::size_t frame_bytes = 1000) {
        desktop.frame_bytes = frame_bytes;
        asio::co_spawn(io, host.serve(), asio::detached);
        thread = std::thread([this] { io.run(); });
    }
    ~LiveRig() {
        asio::post(io, [this] { host.stop(); });
        thread.join();
    }
    tcp::socket connect() {
        tcp::socket socket(client_io);
        socket.connect({asio::ip::make_address_v4("127.0.0.1"), host.port()});
        return socket;
    }
    std::string request_text(std::string method, std::string path, std::string body = "") {
        return method + " " + path + " HTTP/1.1\r\nHost: " + host.host() + "\r\nAuthorization: Bearer " + kToken +
               "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    }
    http::response<http::string_body> exchange(tcp::socket& socket, const std::string& text) {
        asio::write(socket, asio::buffer(text));
        return read(socket);
    }
    http::response<http::string_body> read(tcp::socket& socket) {
        http::response_parser<http::string_body> parser;
        parser.body_limit(64 * 1024 * 1024);
        http::read(socket, buffer, parser);
        return parser.release();
    }
    asio::io_context client_io;
    boost::beast::flat_buffer buffer;
};

}  // namespace

TEST(HostServer, ASlowFrameReaderHoldsUpNobody) {
    LiveRig rig(8 * 1024 * 1024);
    tcp::socket slow = rig.connect();
    // Many frame requests whose replies are never read: the host's writes to it stall.
    std::string pipelined;
    for (int i = 0; i < 8; ++i) pipelined += rig.request_text("GET", "/frame");
    asio::write(slow, asio::buffer(pipelined));
    std::this_thread::sleep_for(300ms);
    tcp::socket other = rig.connect();
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(rig.exchange(other, rig.request_text("POST", "/input", R"({"action":"move"})")).result_int(), 204);
    EXPECT_EQ(rig.exchange(other, rig.request_text("GET", "/health")).result_int(), 200);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
}

TEST(HostServer, BoundsBodiesAndHeaders) {
    LiveRig rig;
    tcp::socket socket = rig.connect();
    std::string padded = R"({"action":"move"})";
    padded += std::string(kInputBodyLimit - padded.size(), ' ');
    EXPECT_EQ(rig.exchange(socket, rig.request_text("POST", "/input", padded)).result_int(), 204);
    tcp::socket over = rig.connect();
    auto r = rig.exchange(over, rig.request_text("POST", "/input", padded + " "));
    EXPECT_EQ(r.result_int(), 400);
    EXPECT_EQ(r.body(), "Invalid input");
    EXPECT_FALSE(r.keep_alive());

    tcp::socket big_header = rig.connect();
    std::string text = "GET /health HTTP/1.1\r\nHost: " + rig.host.host() + "\r\nAuthorization: Bearer " + kToken +
                       "\r\nX-Padding: " + std::string(9000, 'a') + "\r\n\r\n";
    boost::system::error_code ec;
    asio::write(big_header, asio::buffer(text), ec);
    http::response_parser<http::string_body> parser;
    boost::beast::flat_buffer buffer;
    http::read(big_header, buffer, parser, ec);
    EXPECT_TRUE(ec) << "a header over 8192 bytes gets no answer, got " << parser.get().result_int();
}

TEST(HostServer, StopAnswersThenEndsTheServer) {
    asio::io_context io;
    FakeDesktop desktop;
    Host host(loopback_acceptor(io), kToken, desktop);
    asio::co_spawn(io, host.serve(), asio::detached);
    asio::co_spawn(io, host.watchdog(), asio::detached);
    std::thread thread([&] { io.run(); });
    const auto port = host.port();
    asio::io_context client_io;
    tcp::socket idle(client_io);
    idle.connect({asio::ip::make_address_v4("127.0.0.1"), port});  // kept open: must not hold the host up
    tcp::socket socket(client_io);
    socket.connect({asio::ip::make_address_v4("127.0.0.1"), port});
    std::string text = "POST /stop HTTP/1.1\r\nHost: " + host.host() + "\r\nAuthorization: " + kToken +
                       "\r\nContent-Length: 0\r\n\r\n";
    asio::write(socket, asio::buffer(text));
    http::response<http::string_body> r;
    boost::beast::flat_buffer buffer;
    http::read(socket, buffer, r);
    EXPECT_EQ(r.result_int(), 204);
    thread.join();  // run() returns: nothing is left to serve
    EXPECT_TRUE(host.stopped());
    tcp::socket late(client_io);
    boost::system::error_code ec;
    late.connect({asio::ip::make_address_v4("127.0.0.1"), port}, ec);
    EXPECT_TRUE(ec) << "the listener is closed";
}
