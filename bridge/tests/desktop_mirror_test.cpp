// Desktop sharing through the bridge: the real desktop host on an Xvfb screen, the simulated
// phone's reverse tunnel and viewer start, the session's end in every way it can end.
#include "../../desktop-host/tests/xvfb.hpp"
#include "logging.hpp"
#include "session_harness.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <fcntl.h>
#include <unistd.h>
#include <set>
#include <thread>

namespace calvorinth::bridge {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using testing::Reply;
using testing::SessionBench;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kPhoneChanged = "Phone disconnected or changed. Select the phone again.";

// Every command line on this machine while it runs, read from /proc as any local account can.
class CommandLineWatcher {
public:
    CommandLineWatcher() : thread_([this] { watch(); }) {}
    ~CommandLineWatcher() { stop(); }
    const std::set<std::string>& stop() {
        stopping_ = true;
        if (thread_.joinable()) thread_.join();
        return seen_;
    }

private:
    void watch() {
        while (!stopping_ && seen_.size() < 100000) {
            std::error_code ec;
            for (const auto& entry : fs::directory_iterator("/proc", ec)) {
                const std::string name = entry.path().filename().string();
                if (name.find_first_not_of("0123456789") != std::string::npos) continue;
                std::string line = command_line(entry.path() / "cmdline");
                if (!line.empty()) seen_.insert(std::move(line));
            }
        }
    }
    // A process that ends while its line is read gives what was read (its read fails with ESRCH).
    static std::string command_line(const fs::path& file) {
        std::string line;
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return line;
        char buffer[4096];
        for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) line.append(buffer, std::size_t(n));
        ::close(fd);
        for (char& c : line)
            if (c == '\0') c = ' ';
        return line;
    }
    std::atomic<bool> stopping_{false};
    std::set<std::string> seen_;
    std::thread thread_;
};

class MirrorTest : public ::testing::Test {
protected:
    MirrorTest()
        : xvfb_(1280, 720),
          name_(std::string("dm-") + ::testing::UnitTest::GetInstance()->current_test_info()->name()),
          bench_(name_),
          log_(bench_.bridge->root() / "bridge.log") {
        ::setenv("DISPLAY", xvfb_.display().c_str(), 1);
        ::unsetenv("WAYLAND_DISPLAY");
        ::unsetenv("XDG_SESSION_TYPE");
        log::open(log_);
        const char* build = std::getenv("CALVORINTH_BUILD_DIR");
        const fs::path host = fs::path(build ? build : ".") / "app" / "desktop-host";
        if (!fs::exists(host)) throw std::runtime_error("missing " + host.string());
        fs::create_symlink(host, root() / "desktop-host");
        // The viewer app as the phone sees it: a ZIP whose manifest names the package.
        const fs::path dir = root() / "apk";
        testing::write_text(dir / "AndroidManifest.xml", "<manifest package=\"app.calvorinth.desktopmirror\"/>");
        testing::run_command("cd '" + dir.string() + "' && zip -q ../Calvorinth.apk AndroidManifest.xml");
        if (!fs::exists(root() / "Calvorinth.apk")) throw std::runtime_error("zip is missing (Debian package zip)");
        if (!bench_.connect()) throw std::runtime_error("the simulated phone did not connect");
    }

    const fs::path& root() { return bench_.bridge->root(); }
    Reply post(const std::string& path, const std::string& body) {
        return bench_.bridge->post("/api/desktop-mirror/" + path, body);
    }
    json::object status() {
        Reply reply = bench_.bridge->get("/api/desktop-mirror/status");
        EXPECT_EQ(reply.status, 200u) << reply.body;
        return reply.status == 200 ? reply.json().as_object() : json::object{};
    }
    void install() {
        Reply reply = post("install", R"({"serial":")" + std::string(testing::kPhone) + "\"}");
        ASSERT_EQ(reply.status, 200u) << reply.body;
    }
    Reply start(const std::string& language = "en") {
        return post("start", R"({"serial":")" + std::string(testing::kPhone) + R"(","language":")" + language + "\"}");
    }
    std::string error_of(const Reply& reply) {
        EXPECT_EQ(reply.status, 400u) << reply.body;
        return reply.status == 400 ? std::string(reply.json().as_object().at("error").as_string()) : reply.body;
    }

    // The phone's reverse tunnels of port 8767: (phone-side port on 127.0.0.1, PC side).
    std::vector<std::pair<int, std::string>> tunnels() {
        std::vector<std::pair<int, std::string>> out;
        const json::object dump = bench_.phone.dump();
        for (const auto& r : dump.at("reverses").as_array()) {
            const auto& o = r.as_object();
            if (o.at("remote").as_string() == "tcp:8767")
                out.emplace_back(int(o.at("phone_side_port").to_number<std::int64_t>()), std::string(o.at("local").as_string()));
        }
        return out;
    }
    // The extras of the last viewer start.
    json::object last_viewer_extras() {
        json::object extras;
        const json::object dump = bench_.phone.dump();
        for (const auto& phone : dump.at("phones").as_array())
            for (const auto& intent : phone.as_object().at("intents").as_array())
                if (intent.as_object().at("component").as_string() == "app.calvorinth.desktopmirror/.MainActivity")
                    extras = intent.as_object().at("extras").as_object();
        return extras;
    }
    std::size_t adb_commands() { return bench_.phone.dump().at("commands").as_array().size(); }
    bool mirror_recorded() {
        return bench_.bridge->on_bridge([](Bridge& b) { return bool(b.desktop_mirror.process); });
    }
    std::string log_text() {
        std::ifstream in(log_);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    template <typename F>
    bool within(std::chrono::milliseconds limit, F done) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            if (done()) return true;
            std::this_thread::sleep_for(50ms);
        }
        return done();
    }

    // One request through the phone's end of the tunnel, as the viewer makes it.
    Reply through_phone(int phone_port, const std::string& method, const std::string& path, const std::string& token) {
        asio::io_context io;
        beast::tcp_stream stream(io);
        stream.expires_after(5s);
        stream.connect({asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(phone_port)});
        http::request<http::string_body> request{method == "POST" ? http::verb::post : http::verb::get, path, 11};
        request.set(http::field::host, "127.0.0.1:8767");
        request.set(http::field::authorization, "Bearer " + token);
        request.prepare_payload();
        http::write(stream, request);
        beast::flat_buffer buffer;
        http::response<http::string_body> response;
        http::read(stream, buffer, response);
        Reply reply;
        reply.status = response.result_int();
        reply.body = response.body();
        return reply;
    }
    static bool port_open(int port) {
        asio::io_context io;
        asio::ip::tcp::socket socket(io);
        boost::system::error_code ec;
        socket.connect({asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)}, ec);
        return !ec;
    }
    static int pc_port(const std::string& local) { return std::stoi(local.substr(4)); }

    calvorinth::testing::Xvfb xvfb_;
    std::string name_;
    SessionBench bench_;
    fs::path log_;
};

TEST_F(MirrorTest, Whole) {
    json::object before = status();
    EXPECT_EQ(before.at("installed"), false);
    EXPECT_EQ(before.at("active"), false);
    EXPECT_EQ(before.at("supported"), true);
    EXPECT_EQ(before.at("serial"), json::value(testing::kPhone));
    EXPECT_EQ(before.at("platform"), "Linux");
    EXPECT_EQ(error_of(start()), "Install Calvorinth.apk first using /install-desktop in ADB Terminal.");

    Reply installed = post("install", R"({"serial":")" + std::string(testing::kPhone) + "\"}");
    ASSERT_EQ(installed.status, 200u) << installed.body;
    EXPECT_EQ(installed.json().as_object().at("installed"), true);
    EXPECT_NE(installed.json().as_object().at("output").as_string().find("Success"), std::string::npos);
    EXPECT_EQ(status().at("installed"), true);

    // The viewer's start held for 150 ms, about a real phone's round trip, while every process's
    // command line is read.
    bench_.phone.ctl("fault command 'shell am start' delay=150 times=1");
    auto watcher = std::make_unique<CommandLineWatcher>();
    Reply started = start("id");
    const std::set<std::string> command_lines = watcher->stop();
    ASSERT_EQ(started.status, 200u) << started.body;
    EXPECT_EQ(started.json(), json::parse(R"({"active":true,"serial":")" + std::string(testing::kPhone) + "\"}"));
    EXPECT_EQ(status().at("active"), true);
    auto tunnel = tunnels();
    ASSERT_EQ(tunnel.size(), 1u);
    json::object extras = last_viewer_extras();
    EXPECT_EQ(extras.at("language"), "id");
    const std::string token(extras.at("session").as_string());
    EXPECT_EQ(token.size(), 43u);
    EXPECT_EQ(token.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"), std::string::npos);
    EXPECT_EQ(log_text().find(token), std::string::npos) << "the token is never logged";
    bool saw_viewer_start = false;
    for (const std::string& line : command_lines) {
        EXPECT_EQ(line.find(token), std::string::npos) << "the token on a command line: " << line;
        if (line.find(std::string("-s ") + testing::kPhone + " shell") != std::string::npos) saw_viewer_start = true;
    }
    EXPECT_TRUE(saw_viewer_start) << "the watcher saw the adb command that opened the viewer";

    // The viewer's way in: the phone's port 8767, through the tunnel, to the host.
    Reply health = through_phone(tunnel[0].first, "GET", "/health", token);
    EXPECT_EQ(health.status, 200u);
    EXPECT_EQ(health.body, R"({"ready":true})");
    Reply frame = through_phone(tunnel[0].first, "GET", "/frame", token);
    ASSERT_EQ(frame.status, 200u) << frame.body;
    EXPECT_EQ(frame.body.substr(0, 3), "\xff\xd8\xff");
    EXPECT_EQ(through_phone(tunnel[0].first, "GET", "/health", token.substr(1) + "A").status, 403u);

    const int host_port = pc_port(tunnel[0].second);
    Reply stopped = post("stop", "{}");
    ASSERT_EQ(stopped.status, 200u);
    EXPECT_EQ(stopped.json(), json::parse(R"({"active":false})"));
    EXPECT_TRUE(tunnels().empty());
    EXPECT_FALSE(port_open(host_port)) << "the host has ended";
    EXPECT_FALSE(mirror_recorded());
    EXPECT_NE(log_text().find("The desktop host stopped on request."), std::string::npos) << log_text();
    EXPECT_EQ(status().at("active"), false);

    // Nothing running: the stop succeeds and runs no ADB command.
    const std::size_t commands = adb_commands();
    EXPECT_EQ(post("stop", "not json").json(), json::parse(R"({"active":false})"));
    EXPECT_EQ(adb_commands(), commands);
}

TEST_F(MirrorTest, Replace) {
    install();
    ASSERT_EQ(start().status, 200u);
    const std::string first(last_viewer_extras().at("session").as_string());
    const int first_port = pc_port(tunnels().at(0).second);
    ASSERT_EQ(start().status, 200u);
    const std::string second(last_viewer_extras().at("session").as_string());
    EXPECT_NE(first, second);
    EXPECT_FALSE(port_open(first_port)) << "the first host was stopped before the second started";
    auto now = tunnels();
    ASSERT_EQ(now.size(), 1u);
    EXPECT_NE(pc_port(now[0].second), first_port);
    EXPECT_EQ(through_phone(now[0].first, "GET", "/health", second).status, 200u);
}

TEST_F(MirrorTest, Ends) {
    install();
    // The viewer disconnects: the host stops by itself, the watcher removes the tunnel.
    ASSERT_EQ(start().status, 200u);
    std::string token(last_viewer_extras().at("session").as_string());
    EXPECT_EQ(through_phone(tunnels().at(0).first, "POST", "/stop", token).status, 204u);
    EXPECT_TRUE(within(4s, [&] { return tunnels().empty() && !mirror_recorded(); }));
    EXPECT_EQ(status().at("active"), false);

    // Another phone selected: the session ends within about a second.
    ASSERT_EQ(start().status, 200u);
    const int host_port = pc_port(tunnels().at(0).second);
    bench_.bridge->on_bridge([](Bridge& b) {
        b.serial = "192.168.1.99:5555";
        return 0;
    });
    EXPECT_TRUE(within(4s, [&] { return tunnels().empty() && !mirror_recorded(); }));
    EXPECT_FALSE(port_open(host_port));
}

// Another app under the viewer's package name, installed past the bridge, never gets a token.
TEST_F(MirrorTest, ImpostorViewerIsRefused) {
    const fs::path dir = root() / "impostor";
    testing::write_text(dir / "AndroidManifest.xml", "<manifest package=\"app.calvorinth.desktopmirror\"/>");
    testing::write_text(dir / "classes.dex", "not the viewer");
    testing::run_command("cd '" + dir.string() + "' && zip -q ../impostor.apk AndroidManifest.xml classes.dex && '" +
                         bench_.phone.adb().string() + "' -s " + testing::kPhone + " install ../impostor.apk >/dev/null");
    const std::string foreign =
        "The Calvorinth app on this phone is not the one this PC provides. Uninstall it from the phone, then install "
        "it again using /install-desktop in ADB Terminal.";
    json::object seen = status();
    EXPECT_EQ(seen.at("installed"), true);
    EXPECT_EQ(seen.at("verified"), false);
    EXPECT_EQ(seen.at("message"), json::value(foreign));
    EXPECT_EQ(error_of(start()), foreign);
    EXPECT_TRUE(last_viewer_extras().empty()) << "the impostor was not opened";
    EXPECT_FALSE(mirror_recorded());
    EXPECT_TRUE(tunnels().empty());

    // Ours installed over it: verified, and sharing starts.
    install();
    seen = status();
    EXPECT_FALSE(seen.contains("verified"));
    EXPECT_FALSE(seen.contains("message"));
    ASSERT_EQ(start().status, 200u);
    EXPECT_EQ(last_viewer_extras().at("session").as_string().size(), 43u);
}

TEST_F(MirrorTest, Refusals) {
    const std::string phone = testing::kPhone;
    struct Case {
        const char* what;
        const char* path;
        std::string body;
        std::string error;
    };
    const Case before_install[] = {
        {"start without serial", "start", R"({"language":"en"})", kPhoneChanged},
        {"start for another phone", "start", R"({"serial":"192.168.1.70:5555"})", kPhoneChanged},
        {"install without serial", "install", "{}", kPhoneChanged},
        {"body not an object", "start", "[]", "Invalid request."},
        {"body not JSON", "install", "{", "Invalid request."},
        {"unknown language", "start", R"({"serial":")" + phone + R"(","language":"fr"})", "Invalid language."},
        {"language not text", "start", R"({"serial":")" + phone + R"(","language":1})", "Invalid language."},
        {"not installed", "start", R"({"serial":")" + phone + "\"}",
         "Install Calvorinth.apk first using /install-desktop in ADB Terminal."},
    };
    for (const auto& c : before_install) EXPECT_EQ(error_of(post(c.path, c.body)), c.error) << c.what;

    // An install whose output has no "Success" line fails with that output.
    ASSERT_EQ(bench_.phone.ctl("fault install INSTALL_FAILED_INSUFFICIENT_STORAGE").find("error"), std::string::npos);
    std::string failed = error_of(post("install", R"({"serial":")" + phone + "\"}"));
    EXPECT_NE(failed.find("Failure [INSTALL_FAILED_INSUFFICIENT_STORAGE"), std::string::npos) << failed;
    bench_.phone.ctl("fault install off");

    fs::remove(root() / "Calvorinth.apk");
    EXPECT_EQ(error_of(post("install", R"({"serial":")" + phone + "\"}")),
              "Calvorinth.apk is missing. Update the Linux application.");
    fs::remove(root() / "desktop-host");
    EXPECT_EQ(error_of(start()), "Desktop sharing component missing. Update Calvorinth.");
    ::setenv("WAYLAND_DISPLAY", "wayland-0", 1);
    EXPECT_EQ(status().at("supported"), false);
    EXPECT_NE(status().at("reason").as_string().find("X11 session"), std::string::npos);
    EXPECT_NE(error_of(start()).find("Wayland"), std::string::npos);
    EXPECT_TRUE(tunnels().empty());
}

TEST_F(MirrorTest, BadHosts) {
    install();
    fs::remove(root() / "desktop-host");
    struct Case {
        const char* what;
        std::string script;
        std::string error;
    };
    const Case cases[] = {
        {"port below 1024", "echo '{\"port\":80}'; sleep 30", "Invalid desktop service port."},
        {"port as a boolean", "echo '{\"port\":true}'; sleep 30", "Invalid desktop service port."},
        {"port as text", "echo '{\"port\":\"5000\"}'; sleep 30", "Invalid desktop service port."},
        {"not JSON", "echo hello; sleep 30", "Invalid desktop service port."},
        {"no line at all", "exit 3", "Invalid desktop service port."},
    };
    for (const auto& c : cases) {
        testing::write_text(root() / "desktop-host", "#!/bin/sh\n" + c.script + "\n", true);
        auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(error_of(start()), c.error) << c.what;
        EXPECT_LT(std::chrono::steady_clock::now() - started, 5s) << c.what;
        EXPECT_FALSE(mirror_recorded()) << c.what;
        EXPECT_TRUE(tunnels().empty()) << c.what;
    }

    // A host that never answers its stop request is killed after about a second.
    testing::write_text(root() / "desktop-host", R"(#!/usr/bin/env python3
import socket, sys, time
s = socket.socket()
s.bind(("127.0.0.1", 0))
s.listen(8)
print('{"port":%d}' % s.getsockname()[1], flush=True)
held = []
while True:
    held.append(s.accept()[0])
)",
                        true);
    ASSERT_EQ(start().status, 200u);
    auto stopping = std::chrono::steady_clock::now();
    EXPECT_EQ(post("stop", "{}").status, 200u);
    EXPECT_LT(std::chrono::steady_clock::now() - stopping, 5s);
    EXPECT_FALSE(mirror_recorded());
    EXPECT_TRUE(tunnels().empty());
    EXPECT_NE(log_text().find("The desktop host did not stop on request and was ended."), std::string::npos) << log_text();
}

TEST(MirrorRules, BaseApkPathAndListedDigest) {
    const std::pair<std::string, std::optional<std::string>> paths[] = {
        {"package:/data/app/~~a==/app.calvorinth.desktopmirror-b==/base.apk\n",
         "/data/app/~~a==/app.calvorinth.desktopmirror-b==/base.apk"},
        {"package:/data/app/x/split_config.en.apk\r\npackage:/data/app/x/base.apk\r\n", "/data/app/x/base.apk"},
        {"package:/data/app/x/split_config.en.apk\n", std::nullopt},
        {"package:/base.apk\n", std::nullopt},
        {"package:data/app/x/base.apk\n", std::nullopt},
        {" package:/data/app/x/base.apk\n", std::nullopt},
        {"", std::nullopt},
        // Past the first 64 lines nothing is read.
        {[] { std::string s; for (int i = 0; i < 64; ++i) s += "package:/x/split.apk\n"; return s + "package:/x/base.apk\n"; }(),
         std::nullopt},
    };
    for (const auto& [output, expected] : paths) EXPECT_EQ(base_apk_path(output), expected) << output.substr(0, 80);

    const std::string digest(64, 'a');
    const std::pair<std::string, std::optional<std::string>> sums[] = {
        {digest + "  /data/app/x/base.apk\n", digest},
        {std::string(64, 'A') + "  /data/app/x/base.apk\n", std::nullopt},
        {digest.substr(1) + "  /x\n", std::nullopt},
        {digest + " /x\n", std::nullopt},
        {std::string(63, 'a') + "g  /x\n", std::nullopt},
        {"sha256sum: /x: No such file or directory\n", std::nullopt},
    };
    for (const auto& [output, expected] : sums) EXPECT_EQ(listed_digest(output), expected) << output;
}

TEST(MirrorRules, InstalledPortAndSupport) {
    const std::pair<std::string, bool> listings[] = {
        {"package:app.calvorinth.desktopmirror\n", true},
        {"package:org.example.notes\r\npackage:app.calvorinth.desktopmirror\r\n", true},
        {"package:app.calvorinth.desktopmirror.extra\n", false},
        {"package:app.calvorinth.desktopmirro\n", false},
        {" package:app.calvorinth.desktopmirror\n", false},
        {"", false},
    };
    for (const auto& [out, listed] : listings) EXPECT_EQ(viewer_listed(out), listed) << out;

    const std::pair<std::string, std::optional<unsigned short>> lines[] = {
        {R"({"port":50123})", 50123}, {R"({"port":1024})", 1024},   {R"({"port":65535})", 65535},
        {R"({"port":1023})", std::nullopt}, {R"({"port":65536})", std::nullopt}, {R"({"port":-1})", std::nullopt},
        {R"({"port":true})", std::nullopt}, {R"({"port":5000.5})", std::nullopt}, {R"({"port":"5000"})", std::nullopt},
        {R"({"other":5000})", std::nullopt}, {"[5000]", std::nullopt}, {"", std::nullopt},
    };
    for (const auto& [line, port] : lines) EXPECT_EQ(host_port(line), port) << line;

    struct Case {
        std::map<std::string, std::string> environment;
        bool supported;
        std::string reason_part;
    };
    const Case cases[] = {
        {{{"DISPLAY", ":0"}}, true, ""},
        {{{"DISPLAY", ":0"}, {"XDG_SESSION_TYPE", "x11"}}, true, ""},
        {{{"DISPLAY", ":0"}, {"WAYLAND_DISPLAY", "wayland-0"}}, false, "Wayland"},
        {{{"DISPLAY", ":0"}, {"XDG_SESSION_TYPE", "wayland"}}, false, "Wayland"},
        {{}, false, "DISPLAY is not set"},
    };
    for (const auto& c : cases) {
        MirrorSupport support = mirror_support([&](const char* name) {
            auto it = c.environment.find(name);
            return it == c.environment.end() ? std::string() : it->second;
        });
        EXPECT_EQ(support.supported, c.supported);
        EXPECT_EQ(support.platform, "Linux");
        EXPECT_NE(support.reason.find(c.reason_part), std::string::npos) << support.reason;
    }
}

}  // namespace
}  // namespace calvorinth::bridge
