// The bridge program itself: start-up checks, runtime.json, graceful stop, port in use.
// These run the built executable on the real port 8766, one at a time.
#include "program_harness.hpp"

#include <gtest/gtest.h>

namespace calvorinth::bridge::testing {
namespace {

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
    EXPECT_EQ(bridge.output(), "Komponen vendor/scrcpy-server-v" CALVORINTH_SCRCPY_VERSION " tidak ditemukan. Ekstrak seluruh paket ZIP.\n");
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
    write_text(state / "runtime.json", newer);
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
}  // namespace calvorinth::bridge::testing
