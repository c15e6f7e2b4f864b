// The bridge program itself: start-up checks, runtime.json, graceful stop, port in use.
// These run the built executable on the real port 8766, one at a time.
#include "harness.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace calvorinth::bridge {
namespace {

namespace fs = std::filesystem;
namespace asio = boost::asio;

class BridgeProcess {
public:
    BridgeProcess(const fs::path& root, std::map<std::string, std::string> env) : output_(root / "stdout.txt") {
        std::vector<std::string> entries;
        for (char** e = environ; *e; ++e) {
            std::string entry = *e;
            std::string name = entry.substr(0, entry.find('='));
            if (name.starts_with("KOVANE_") || name == "PHONE_ADB" || name == "ANDROID_HOME" ||
                name == "ANDROID_SDK_ROOT" || name == "LOCALAPPDATA" || name == "PATH")
                continue;
            entries.push_back(entry);
        }
        env.try_emplace("KOVANE_NO_BROWSER", "1");
        env.try_emplace("PATH", "/nonexistent");
        for (const auto& [name, value] : env) entries.push_back(name + "=" + value);
        std::vector<char*> envp;
        for (auto& entry : entries) envp.push_back(entry.data());
        envp.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, output_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, (root / "stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::string program = (root / "bridge").string();
        char* argv[] = {program.data(), nullptr};
        EXPECT_EQ(posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, envp.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
    }
    ~BridgeProcess() {
        if (pid_ > 0 && !status_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    // Exit status, waiting at most `limit`; nothing if still running.
    std::optional<int> wait(std::chrono::milliseconds limit) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (!status_) {
            int raw = 0;
            if (::waitpid(pid_, &raw, WNOHANG) == pid_) status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
            else if (std::chrono::steady_clock::now() > deadline) break;
            else std::this_thread::sleep_for(10ms);
        }
        return status_;
    }
    void signal(int number) { ::kill(pid_, number); }
    pid_t pid() const { return pid_; }
    std::string output() const {
        std::string text;
        read_file(output_, text);
        return text;
    }

private:
    fs::path output_;
    pid_t pid_ = -1;
    std::optional<int> status_;
};

// A bridge folder with a copy of the built executable.
fs::path bridge_folder(const std::string& name, bool with_adb, bool with_server) {
    const char* build = std::getenv("CALVORINTH_BUILD_DIR");
    EXPECT_NE(build, nullptr);
    fs::path root = testing::fresh_dir(name);
    fs::copy_file(fs::path(build) / "app" / "bridge", root / "bridge");
    testing::write_text(root / "index.html", "<p>__TOKEN__</p>");
    if (with_adb) testing::write_text(root / "platform-tools" / "adb", "#!/bin/sh\necho device\n", true);
    if (with_server) testing::write_text(root / "vendor" / "scrcpy-server-v5.0.1", "server");
    return root;
}

struct HttpResult {
    unsigned status = 0;
    std::string body;
};

HttpResult http_call(http::verb method, const std::string& target, const std::string& token = "") {
    try {
        asio::io_context io;
        boost::beast::tcp_stream stream(io);
        stream.connect({asio::ip::make_address("127.0.0.1"), 8766});
        http::request<http::string_body> req{method, target, 11};
        req.set(http::field::host, "127.0.0.1:8766");
        if (!token.empty()) req.set("X-Session", token);
        req.prepare_payload();
        http::write(stream, req);
        boost::beast::flat_buffer buffer;
        http::response<http::string_body> res;
        http::read(stream, buffer, res);
        return {res.result_int(), res.body()};
    } catch (const std::exception&) {
        return {};
    }
}

bool wait_healthy(BridgeProcess& bridge) {
    for (int i = 0; i < 500; ++i) {
        if (http_call(http::verb::get, "/api/health").status == 200) return true;
        if (bridge.wait(10ms)) return false;
    }
    return false;
}

TEST(Startup, MissingAdbNamesTheSdkPath) {
    fs::path root = bridge_folder("startup-no-adb", false, true);
    BridgeProcess bridge(root, {{"ANDROID_HOME", "/nonexistent/sdk"}});
    EXPECT_EQ(bridge.wait(10s), std::optional<int>(1));
    EXPECT_EQ(bridge.output(),
              "ADB belum ditemukan: /nonexistent/sdk/platform-tools/adb \n"
              "Jalankan MULAI.bat untuk penyiapan ADB, atau ekstrak folder platform-tools resmi ke folder aplikasi.\n");
    fs::remove_all(root);
}

TEST(Startup, MissingServerComponent) {
    fs::path root = bridge_folder("startup-no-server", true, false);
    BridgeProcess bridge(root, {});
    EXPECT_EQ(bridge.wait(10s), std::optional<int>(1));
    EXPECT_EQ(bridge.output(), "Komponen vendor/scrcpy-server-v5.0.1 tidak ditemukan. Ekstrak seluruh paket ZIP.\n");
    fs::remove_all(root);
}

TEST(Startup, LauncherModeWritesAndRemovesRuntimeFile) {
    fs::path root = bridge_folder("startup-launcher", true, true);
    fs::path state = root / "state";
    BridgeProcess bridge(root, {{"KOVANE_DESKTOP", "1"}, {"KOVANE_STATE_DIR", state.string()}});
    ASSERT_TRUE(wait_healthy(bridge));
    EXPECT_NE(bridge.output().find("Buka http://127.0.0.1:8766 — biarkan jendela ini terbuka. Ctrl+C untuk berhenti."),
              std::string::npos);

    std::string runtime;
    ASSERT_TRUE(read_file(state / "runtime.json", runtime));
    json::value parsed = json::parse(runtime);
    const auto& object = parsed.as_object();
    ASSERT_EQ(object.size(), 3u);
    EXPECT_EQ(object.begin()->key(), "pid");
    EXPECT_EQ(object.at("pid").as_int64(), bridge.pid());
    EXPECT_EQ((object.begin() + 1)->key(), "token");
    EXPECT_EQ((object.begin() + 2)->key(), "version");
    EXPECT_EQ(object.at("version").as_string(), "1.19-rc1");
    EXPECT_EQ(fs::status(state / "runtime.json").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    const std::string token(object.at("token").as_string());
    EXPECT_EQ(token.size(), 43u);
    EXPECT_EQ(http_call(http::verb::get, "/", "").body, "<p>" + token + "</p>");
    EXPECT_EQ(http_call(http::verb::get, "/api/health").body, R"({"app":"Calvorinth","version":"1.19-rc1","desktop":true})");

    EXPECT_EQ(http_call(http::verb::post, "/api/desktop-stop", token).status, 200u);
    EXPECT_EQ(bridge.wait(10s), std::optional<int>(0));
    EXPECT_FALSE(fs::exists(state / "runtime.json"));
    std::string log;
    EXPECT_TRUE(read_file(root / "bridge.log", log));
    fs::remove_all(root);
}

TEST(Startup, TerminationLeavesAnotherBridgesRuntimeFile) {
    fs::path root = bridge_folder("startup-foreign", true, true);
    fs::path state = root / "state";
    BridgeProcess bridge(root, {{"KOVANE_DESKTOP", "1"}, {"KOVANE_STATE_DIR", state.string()}});
    ASSERT_TRUE(wait_healthy(bridge));
    const std::string newer = R"({"pid":999999,"token":"x","version":"1.19-rc1"})";
    testing::write_text(state / "runtime.json", newer);
    bridge.signal(SIGTERM);
    EXPECT_EQ(bridge.wait(10s), std::optional<int>(0));
    std::string kept;
    EXPECT_TRUE(read_file(state / "runtime.json", kept));
    EXPECT_EQ(kept, newer);
    fs::remove_all(root);
}

TEST(Startup, PortInUseFailsAndCleansUp) {
    asio::io_context io;
    asio::ip::tcp::acceptor holder(io, {asio::ip::make_address("127.0.0.1"), 8766});
    fs::path root = bridge_folder("startup-port", true, true);
    fs::path state = root / "state";
    BridgeProcess bridge(root, {{"KOVANE_DESKTOP", "1"}, {"KOVANE_STATE_DIR", state.string()}});
    auto status = bridge.wait(10s);
    ASSERT_TRUE(status.has_value());
    EXPECT_NE(*status, 0);
    EXPECT_FALSE(fs::exists(state / "runtime.json"));
    std::string errors;
    read_file(root / "stderr.txt", errors);
    EXPECT_NE(errors.find("Port 8766"), std::string::npos) << errors;
    fs::remove_all(root);
}

}  // namespace
}  // namespace calvorinth::bridge
