// The device endpoints against the simulated phone: real adb output formats, real exit
// statuses, and the phone's state as the simulator reports it.
#include "session_harness.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <thread>

namespace calvorinth::bridge {
namespace {

using testing::BridgeHarness;
using testing::PhoneSim;
using testing::Reply;

class DeviceSimTest : public ::testing::Test {
protected:
    DeviceSimTest()
        : name_(std::string("devsim-") + ::testing::UnitTest::GetInstance()->current_test_info()->name()),
          phone_(name_, R"(, "phones": [{"address": "192.168.1.65:45173", "model": "Simulated Phone",
              "advertise": true, "connected": false, "paired": true,
              "battery": {"level": 61, "scale": 100, "status": 5}}])"),
          bridge_(name_, phone_.adb_script()) {}

    Reply connect(const std::string& address = testing::kPhone) {
        return bridge_.post("/api/connect", to_json_text(json::object{{"endpoint", address}}));
    }

    std::string name_;
    PhoneSim phone_;
    BridgeHarness bridge_;
};

TEST_F(DeviceSimTest, NearbyThenConnected) {
    ASSERT_TRUE(phone_.available()) << "build phone-sim-adb and phone-sim-ctl first";
    Reply before = bridge_.get("/api/devices");
    ASSERT_EQ(before.status, 200u) << before.body;
    EXPECT_EQ(before.json(), json::parse(testing::on_test_network(R"({"devices": [],
        "nearby": [{"endpoint": "192.168.1.65:45173", "label": "Android", "online": false}]})")));

    Reply connected = connect();
    ASSERT_EQ(connected.status, 200u) << connected.body;
    EXPECT_EQ(connected.json().at("message").as_string(), "connected to " + testing::kPhone);

    Reply after = bridge_.get("/api/devices");
    EXPECT_EQ(after.json(), json::parse(testing::on_test_network(
                                R"({"devices": [{"endpoint": "192.168.1.65:45173", "label": "Simulated Phone"}],
        "nearby": []})")));
    EXPECT_EQ(bridge_.get("/api/state").json().at("online"), json::value(true));

    // The phone leaves the network: the state says so (through Google's adb, once its
    // connection is seen to break).
    phone_.ctl(std::string("lose ") + testing::kPhone);
    json::value lost;
    EXPECT_TRUE(testing::eventually([&] {
        lost = bridge_.get("/api/state").json();
        return lost.at("online") == json::value(false);
    }));
    // ADB keeps the network phone, offline, while it tries it again.
    EXPECT_EQ(lost.at("adbState"), json::value("offline")) << json::serialize(lost);
    EXPECT_EQ(lost.at("serial").as_string(), testing::kPhone);
}

TEST_F(DeviceSimTest, RefusedConnectNamesTheAddress) {
    ASSERT_TRUE(phone_.available());
    phone_.ctl(std::string("fault connect ") + testing::kPhone + " refused");
    Reply refused = connect();
    EXPECT_EQ(refused.status, 400u);
    // adb connect exits 0 even when it failed; the following get-state tells.
    EXPECT_EQ(refused.json().at("error").as_string(),
              "Tidak dapat terhubung ke " + testing::kPhone +
                  ". Periksa IP:Port di menu Wireless debugging HP dan pastikan HP dan PC memakai Wi-Fi yang sama.");
    EXPECT_EQ(bridge_.get("/api/state").json().at("serial").as_string(), "");
    const json::array notes = bridge_.get("/api/diagnostics").json().at("adbFailures").as_array();
    ASSERT_FALSE(notes.empty());
    const std::string said(notes.back().at("text").as_string());
    EXPECT_EQ(notes.back().at("command").as_string(), "connect");
    EXPECT_NE(said.find("error: device '" + testing::kPhone + "' not found"), std::string::npos) << said;
}

TEST_F(DeviceSimTest, BatteryAndApps) {
    ASSERT_TRUE(phone_.available());
    ASSERT_EQ(connect().status, 200u);
    EXPECT_EQ(bridge_.get("/api/battery").json(),
              json::parse(testing::on_test_network(R"({"level": 61, "charging": true, "serial": "192.168.1.65:45173"})")));

    Reply apps = bridge_.get("/api/apps");
    ASSERT_EQ(apps.status, 200u) << apps.body;
    const json::value listed = apps.json();
    std::vector<std::string> labels;
    for (const auto& app : listed.at("apps").as_array()) labels.emplace_back(app.at("label").as_string());
    EXPECT_EQ(labels, (std::vector<std::string>{"Calendar", "Chat", "Maps", "Music Player", "Notes", "Weather"}));

    // The server component reached the phone once.
    std::size_t pushes = 0;
    const json::object dump = phone_.dump();
    for (const auto& command : dump.at("commands").as_array()) {
        const auto& args = command.as_object().at("args").as_array();
        for (const auto& arg : args)
            if (arg.is_string() && arg.as_string() == "push") ++pushes;
    }
    EXPECT_EQ(pushes, 1u);
}

TEST_F(DeviceSimTest, HangingBatteryQueryGivesAnUnknownLevel) {
    ASSERT_TRUE(phone_.available());
    ASSERT_EQ(connect().status, 200u);
    phone_.ctl("fault command 'shell dumpsys battery' hang");
    Reply battery = bridge_.get("/api/battery");
    // A failed dumpsys gives an unknown level rather than an error.
    EXPECT_EQ(battery.json(), json::parse(testing::on_test_network(R"({"level": null, "charging": false, "serial": "192.168.1.65:45173"})")));
}

// A phone whose server jar is of another version: the app list says so, naming both.
TEST_F(DeviceSimTest, AServerOfAnotherVersionIsNamed) {
    ASSERT_TRUE(phone_.available());
    ASSERT_EQ(connect().status, 200u);
    phone_.ctl("set global server_version '\"4.1\"'");
    Reply apps = bridge_.get("/api/apps");
    EXPECT_EQ(apps.status, 400u);
    EXPECT_EQ(apps.json().at("error").as_string(),
              "Versi server scrcpy di HP (4.1) tidak cocok dengan penghubung (" CALVORINTH_SCRCPY_VERSION
              "). Pasang ulang paket Calvorinth.");
}

// The peak resident memory of this process (the bridge runs in it), in bytes; writing 5 to
// clear_refs starts the peak again from the current size.
std::size_t peak_resident() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
    return 0;
}

// A phone answering the app listing with 300 MB and the battery query with 100 MB: each command
// is stopped at its limit, the bridge's memory stays near that limit, and it keeps answering.
TEST_F(DeviceSimTest, FloodingPhoneLeavesTheBridgeBounded) {
    ASSERT_TRUE(phone_.available());
    ASSERT_EQ(connect().status, 200u);
    phone_.ctl("fault command 'shell CLASSPATH' flood=300000000 times=1");
    phone_.ctl("fault command 'shell dumpsys battery' flood=100000000 times=1");
    std::ofstream("/proc/self/clear_refs") << "5";
    const std::size_t before = peak_resident();
    ASSERT_GT(before, 0u);

    std::atomic<bool> done{false};
    std::vector<unsigned> health;
    std::chrono::steady_clock::duration worst{};
    std::thread watcher([&] {
        while (!done) {
            const auto asked = std::chrono::steady_clock::now();
            health.push_back(bridge_.get("/api/health").status);
            worst = std::max(worst, std::chrono::steady_clock::now() - asked);
            std::this_thread::sleep_for(20ms);
        }
    });
    std::thread battery_thread([&] { EXPECT_EQ(bridge_.get("/api/battery").json().as_object().at("level"), nullptr); });
    Reply apps = bridge_.get("/api/apps");
    battery_thread.join();
    done = true;
    watcher.join();

    EXPECT_EQ(apps.status, 400u);
    EXPECT_NE(apps.body.find("The phone's answer was longer than 8 MiB; ADB was stopped."), std::string::npos) << apps.body;
    const std::size_t grown = peak_resident() - before;
    EXPECT_LT(grown, std::size_t(64) << 20) << "two commands at their 8 MiB limit, with room for the sanitizers";
    ASSERT_FALSE(health.empty());
    for (unsigned status : health) EXPECT_EQ(status, 200u);
    std::printf("peak memory grew by %.1f MiB; /api/health answered %zu times, the slowest in %.0f ms\n",
                double(grown) / (1 << 20), health.size(),
                std::chrono::duration<double, std::milli>(worst).count());

    // The phone answers normally again.
    EXPECT_EQ(bridge_.get("/api/apps").status, 200u);
}

}  // namespace
}  // namespace calvorinth::bridge
