// Bounds on what one client can make the server hold: body size whatever its type, the time a
// body or a reply may take, and the number of connections.
#include "harness.hpp"

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

namespace calvorinth::bridge::testing {
namespace {

using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

// A connection the test holds open and writes to by hand.
class RawClient {
public:
    RawClient(asio::io_context& io, unsigned short port) : socket_(io) {
        socket_.connect({asio::ip::make_address("127.0.0.1"), port});
    }
    void send(const std::string& bytes) { asio::write(socket_, asio::buffer(bytes)); }
    // True when the server closed the connection (read ends) within `limit`, having sent at
    // most a reply's worth of bytes.
    bool closed_within(std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        socket_.non_blocking(true);
        char buffer[4096];
        while (std::chrono::steady_clock::now() < deadline) {
            boost::system::error_code ec;
            socket_.read_some(asio::buffer(buffer), ec);
            if (ec == asio::error::would_block) {
                std::this_thread::sleep_for(20ms);
                continue;
            }
            if (ec) return true;  // end of stream or reset
        }
        return false;
    }
    tcp::socket& socket() { return socket_; }

private:
    tcp::socket socket_;
};

std::string post_head(const std::string& path, const std::string& extra_headers) {
    return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1:8766\r\n" + extra_headers + "\r\n";
}

TEST(HttpLimits, EveryBodyIsBoundedWhateverItsType) {
    BridgeHarness bridge("limits-body");
    const std::string token = "X-Session: " + bridge.token() + "\r\n";
    struct {
        const char* name;
        std::string request;
    } cases[] = {
        {"multipart to the public authorisation, announced length",
         post_head("/api/authorize", "Content-Type: multipart/form-data; boundary=x\r\nContent-Length: 209715200\r\n")},
        {"multipart to the ticket route, announced length",
         post_head("/api/desktop-link", "Content-Type: multipart/form-data; boundary=x\r\nContent-Length: 9000\r\n")},
        {"multipart to a token route, announced length",
         post_head("/api/settings", token + "Content-Type: multipart/mixed; boundary=x\r\nContent-Length: 8193\r\n")},
        {"multipart, chunked past the limit",
         post_head("/api/authorize", "Content-Type: multipart/form-data; boundary=x\r\nTransfer-Encoding: chunked\r\n") +
             "2000\r\n" + std::string(0x2000, 'a') + "\r\n10\r\n" + std::string(16, 'a') + "\r\n0\r\n\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(bridge.raw(c.request).status, 413u);
    }
    // The limit itself is still taken, multipart or not.
    const std::string body = "{\"code\":\"x\"}" + std::string(8192 - 12, ' ');
    Reply at_limit = bridge.raw(post_head("/api/authorize", "Content-Type: multipart/form-data; boundary=x\r\n"
                                                            "Content-Length: 8192\r\nOrigin: https://example.org\r\n") +
                                body);
    EXPECT_EQ(at_limit.status, 400u) << at_limit.body;
}

TEST(HttpLimits, HealthAnswersWhileSlowClientsHoldConnections) {
    BridgeHarness bridge("limits-slow");
    asio::io_context io;
    std::vector<std::unique_ptr<RawClient>> slow;
    for (int i = 0; i < 300; ++i) {
        slow.push_back(std::make_unique<RawClient>(io, bridge.port()));
        slow.back()->send(post_head("/api/authorize", "Content-Type: application/json\r\nContent-Length: 1000\r\n") +
                          "{");
    }
    ASSERT_TRUE(eventually([&] { return bridge.connection_count() >= 300; }));
    for (auto& client : slow) client->send(" ");
    Reply health = bridge.get("/api/health", false);
    EXPECT_EQ(health.status, 200u);
    // The slow ones are still held, within their time; only the health request's has gone.
    EXPECT_TRUE(eventually([&] { return bridge.connection_count() == 300; }));
}

TEST(HttpLimits, SlowBodiesAndUnreadRepliesAreGivenUp) {
    ServerLimits limits;
    limits.body_time = 1s;
    limits.write_time = 1s;
    BridgeHarness bridge("limits-time", "", std::nullopt, limits);
    asio::io_context io;

    RawClient trickle(io, bridge.port());
    trickle.send(post_head("/api/authorize", "Content-Length: 100\r\n") + "{");
    EXPECT_TRUE(trickle.closed_within(10s));

    // A reply far larger than the socket buffers, to a client that never reads it.
    write_text(bridge.root() / "app.js", std::string(64 << 20, 'x'));
    RawClient deaf(io, bridge.port());
    deaf.socket().set_option(asio::socket_base::receive_buffer_size(4096));
    deaf.send("GET /app.js HTTP/1.1\r\nHost: 127.0.0.1:8766\r\n\r\n");
    ASSERT_TRUE(eventually([&] { return bridge.connection_count() == 0; }, 10s));
}

TEST(HttpLimits, ConnectionCapAndRoomForNewRequests) {
    struct {
        const char* name;
        std::size_t max_connections, max_reading;
        bool oldest_closed;   // the first idle connection is closed to make room
        bool newest_served;   // the connection beyond the idle ones gets its reply
    } cases[] = {
        {"idle ones make room", 10, 3, true, true},
        {"beyond the cap, closed at once", 3, 10, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ServerLimits limits;
        limits.max_connections = c.max_connections;
        limits.max_reading = c.max_reading;
        BridgeHarness bridge("limits-cap", "", std::nullopt, limits);
        asio::io_context io;
        std::vector<std::unique_ptr<RawClient>> idle;
        for (int i = 0; i < 3; ++i) {
            idle.push_back(std::make_unique<RawClient>(io, bridge.port()));
            ASSERT_TRUE(eventually([&] { return bridge.connection_count() == std::size_t(i + 1); }));
        }
        RawClient newest(io, bridge.port());
        newest.send("GET /api/health HTTP/1.1\r\nHost: 127.0.0.1:8766\r\nConnection: close\r\n\r\n");
        std::string reply;
        boost::system::error_code ec;
        asio::read(newest.socket(), asio::dynamic_buffer(reply), ec);
        EXPECT_EQ(reply.starts_with("HTTP/1.1 200 OK"), c.newest_served) << reply;
        EXPECT_EQ(idle[0]->closed_within(c.oldest_closed ? 5000ms : 300ms), c.oldest_closed);
        EXPECT_FALSE(idle[2]->closed_within(300ms));
    }
}

}  // namespace
}  // namespace calvorinth::bridge::testing
