// The bridge program with the simulated phone: its own maintenance reaps detached sessions,
// and a stop, even with live sessions and requests in progress, leaves nothing behind.
#include "program_harness.hpp"
#include "session_harness.hpp"

#include <gtest/gtest.h>

namespace calvorinth::bridge::testing {
namespace {

// The program on port 8766, driving a simulated phone of its own.
class ProgramBench {
public:
    explicit ProgramBench(const std::string& name)
        : phone(name), root_(bridge_folder(name, false, true)),
          process(root_, {{"PHONE_ADB", phone.bridge_adb().string()}}) {}
    ~ProgramBench() { fs::remove_all(root_); }

    // Healthy, the token read from the page, the phone connected and its apps listed.
    bool start() {
        if (!phone.available() || !wait_healthy(process)) return false;
        const std::string page = http_call(http::verb::get, "/").body;
        if (!page.starts_with("<p>") || !page.ends_with("</p>")) return false;
        token = page.substr(3, page.size() - 7);
        if (post("/api/connect", std::string(R"({"endpoint": ")") + kPhone + "\"}").status != 200) return false;
        return http_call(http::verb::get, "/api/apps", token).status == 200;
    }

    HttpResult post(const std::string& path, const std::string& body) {
        return http_call(http::verb::post, path, token, body);
    }
    std::string open_id(const std::string& body) {
        HttpResult reply = post("/api/sessions", body);
        json::value parsed;
        if (reply.status != 200 || parse_json(reply.body, parsed) || !parsed.is_object()) return {};
        return std::string(parsed.as_object().at("id").as_string());
    }
    // A session with its window, once the first key frame arrived; `id` names it.
    std::unique_ptr<WsClient> running(const std::string& body, std::string* id = nullptr) {
        const std::string opened = open_id(body);
        if (opened.empty()) return nullptr;
        if (id) *id = opened;
        auto ws = std::make_unique<WsClient>(8766, "/ws/" + opened + "?token=" + token);
        // The start runs several phone commands: on a busy machine it may take a while.
        if (!ws->upgraded() || !ws->until_frame([](const WsMessage& m) { return m.kind() == 1 && m.key(); }, 30000ms))
            return nullptr;
        return ws;
    }
    std::optional<std::size_t> session_count() {
        json::value state;
        HttpResult reply = http_call(http::verb::get, "/api/state", token);
        if (reply.status != 200 || parse_json(reply.body, state)) return std::nullopt;
        return state.as_object().at("sessions").to_number<std::size_t>();
    }
    PhoneSim phone;

private:
    fs::path root_;

public:
    BridgeProcess process;
    std::string token;
};

// A WebSocket upgrade that passes the protection but that the server cannot complete (no key):
// the status of the refusal.
unsigned failed_upgrade(const std::string& target) {
    asio::io_context io;
    boost::beast::tcp_stream stream(io);
    stream.connect({asio::ip::make_address("127.0.0.1"), 8766});
    const std::string request = "GET " + target +
                                " HTTP/1.1\r\nHost: 127.0.0.1:8766\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n\r\n";
    asio::write(stream, asio::buffer(request));
    boost::beast::flat_buffer buffer;
    http::response<http::string_body> reply;
    boost::system::error_code ec;
    http::read(stream, buffer, reply, ec);
    return ec ? 0 : reply.result_int();
}

TEST(Program, ReapsADetachedSessionAfterThirtySeconds) {
    ProgramBench bench("program-reap");
    ASSERT_TRUE(bench.start()) << bench.process.errors();
    std::string id;
    auto ws = bench.running(R"({"package":"org.example.notes","audio":false})", &id);
    ASSERT_TRUE(ws) << bench.process.errors();
    ws->close();
    ws.reset();
    const auto detached = std::chrono::steady_clock::now();
    // A reserved session nobody connects to goes the same way.
    ASSERT_FALSE(bench.open_id(R"({"package":"org.example.maps"})").empty());

    // A window that fails its upgrade halfway does not restart the 30 s.
    std::this_thread::sleep_until(detached + 20s);
    EXPECT_EQ(failed_upgrade("/ws/" + id + "?token=" + bench.token), 400u);
    std::this_thread::sleep_until(detached + 28s);
    EXPECT_EQ(bench.session_count(), std::optional<std::size_t>(2)) << "still resumable before 30 s";
    ASSERT_TRUE(eventually([&] { return bench.session_count() == std::optional<std::size_t>(0); }, 8000ms))
        << http_call(http::verb::get, "/api/state", bench.token).body << bench.process.errors();
    const auto gone = std::chrono::steady_clock::now() - detached;
    EXPECT_GE(gone, 29s);
    EXPECT_LE(gone, 35s);
    EXPECT_EQ(bench.phone.forwards(), 0u);
    EXPECT_TRUE(eventually([&] { return bench.phone.servers() == 0; }));

    bench.process.signal(SIGINT);
    EXPECT_EQ(bench.process.wait(15s), std::optional<int>(0));
}

TEST(Program, StopWithLiveSessionsLeavesNothingBehind) {
    ProgramBench bench("program-stop");
    ASSERT_TRUE(bench.start()) << bench.process.errors();
    auto attached = bench.running(R"({"package":"org.example.notes"})");
    ASSERT_TRUE(attached) << bench.process.errors();
    auto other = bench.running(R"({"package":"org.example.maps"})");
    ASSERT_TRUE(other);
    other->close();
    other.reset();
    ASSERT_FALSE(bench.open_id(R"({"package":"org.example.music"})").empty());
    EXPECT_EQ(bench.phone.forwards(), 2u);
    EXPECT_EQ(bench.phone.servers(), 2u);
    const std::vector<pid_t> children = children_of(bench.process.pid());
    EXPECT_GE(children.size(), 2u) << "a server start for each running session";

    bench.process.signal(SIGINT);
    EXPECT_TRUE(attached->wait_end());
    EXPECT_EQ(attached->close_code(), std::optional<unsigned short>(1001));
    EXPECT_EQ(bench.process.wait(15s), std::optional<int>(0)) << bench.process.errors();
    EXPECT_EQ(bench.phone.forwards(), 0u);
    EXPECT_TRUE(eventually([&] { return bench.phone.servers() == 0; }));
    // The bridge waited for each of its children: none outlives it.
    for (pid_t child : children) EXPECT_FALSE(process_exists(child)) << "child " << child << " outlived the bridge";
}

TEST(Program, SecondInterruptCutsTheWaitForRequestsShort) {
    ProgramBench bench("program-twice");
    ASSERT_TRUE(bench.start()) << bench.process.errors();
    // The app list query (given 50 s) now hangs on the phone.
    bench.phone.ctl("fault command shell hang");
    const auto app_queries = [&] {
        const std::string commands = bench.phone.ctl("commands");
        std::size_t count = 0;
        for (auto at = commands.find("list_apps=true"); at != std::string::npos; at = commands.find("list_apps=true", at + 1))
            ++count;
        return count;
    };
    ASSERT_EQ(app_queries(), 1u);
    std::thread hung([&] { http_call(http::verb::get, "/api/apps", bench.token); });
    ASSERT_TRUE(eventually([&] { return app_queries() == 2; })) << "the second app list query never reached the phone";

    bench.process.signal(SIGINT);
    ASSERT_TRUE(eventually([&] { return bench.process.errors().find("Penghubung berhenti.") != std::string::npos; }));
    EXPECT_FALSE(bench.process.wait(1s)) << "the first interrupt waits for the request in progress";
    bench.process.signal(SIGINT);
    EXPECT_EQ(bench.process.wait(10s), std::optional<int>(0)) << bench.process.errors();
    hung.join();
    EXPECT_EQ(bench.phone.forwards(), 0u);
}

}  // namespace
}  // namespace calvorinth::bridge::testing
