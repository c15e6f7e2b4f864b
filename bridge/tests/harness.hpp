#pragma once
// A bridge served in-process on an ephemeral loopback port, with its own folder, and a small
// blocking HTTP client for the tests. The Host header still names 127.0.0.1:8766, as the
// protection requires. Compiled once, in harness.cpp, for every test program.

#include "adb_terminal.hpp"
#include "app_icons.hpp"
#include "bridge.hpp"
#include "common/atomic_file.hpp"
#include "desktop_mirror.hpp"
#include "device_api.hpp"
#include "frame_routes.hpp"
#include "http_server.hpp"
#include "pairing.hpp"
#include "session_api.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <optional>
#include <thread>

#include <unistd.h>

namespace calvorinth::bridge::testing {

namespace fs = std::filesystem;
namespace asio = boost::asio;
namespace beast = boost::beast;

fs::path fresh_dir(const std::string& name);
void write_text(const fs::path& path, const std::string& text, bool executable = false);

// Waits until `done` holds, polling; false when `limit` passed first.
template <typename Done>
bool eventually(Done done, std::chrono::milliseconds limit = std::chrono::milliseconds(10000)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

struct Reply {
    unsigned status = 0;
    std::map<std::string, std::string> headers;  // lower-case names
    std::string body;
    json::value json() const;
};

class BridgeHarness {
public:
    // `adb_script`: the body of a /bin/sh script standing in for adb (empty: none).
    explicit BridgeHarness(const std::string& name, const std::string& adb_script = "",
                           std::optional<fs::path> state_dir = std::nullopt, ServerLimits limits = {});
    ~BridgeHarness();

    const std::string& token() const { return bridge_->token(); }
    unsigned short port() const { return port_; }
    const fs::path& root() const { return root_; }
    bool shutdown_requested() const { return shutdown_requested_; }

    // Runs `f` on the bridge's thread and returns its result.
    template <typename F>
    auto on_bridge(F f) {
        std::packaged_task<decltype(f(std::declval<Bridge&>()))()> task([&] { return f(*bridge_); });
        auto result = task.get_future();
        asio::post(io_, [&task] { task(); });
        return result.get();
    }
    std::size_t connection_count();

    // Sends raw bytes and reads one reply.
    Reply raw(const std::string& bytes);
    Reply request(http::verb method, const std::string& target, std::map<std::string, std::string> headers = {},
                  const std::string& body = "");
    Reply get(const std::string& target, bool with_token = true);
    Reply post(const std::string& target, const std::string& body, bool with_token = true);

private:
    // The bridge's own shutdown order: session sockets, the drain, then the sessions.
    asio::awaitable<void> stop_serving();
    static Reply convert(const http::response<http::string_body>& res);

    fs::path root_;
    asio::io_context io_;
    Router router_;
    std::unique_ptr<Bridge> bridge_;
    std::unique_ptr<HttpServer> server_;
    unsigned short port_ = 0;
    std::thread thread_;
    std::atomic<bool> shutdown_requested_ = false;
};

}  // namespace calvorinth::bridge::testing
