// The device endpoints against the simulated phone: real adb output formats, real exit
// statuses, and the phone's state as the simulator reports it.
#include "session_harness.hpp"

#include <gtest/gtest.h>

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
    EXPECT_TRUE(testing::eventually([&] { return bridge_.get("/api/state").json().at("online") == json::value(false); }));
}

TEST_F(DeviceSimTest, RefusedConnectShowsAdbsText) {
    ASSERT_TRUE(phone_.available());
    phone_.ctl(std::string("fault connect ") + testing::kPhone + " refused");
    Reply refused = connect();
    EXPECT_EQ(refused.status, 400u);
    // adb connect exits 0 even when it failed; the following get-state tells.
    EXPECT_EQ(refused.json().at("error").as_string(), "error: device '" + testing::kPhone + "' not found\n");
    EXPECT_EQ(bridge_.get("/api/state").json().at("serial").as_string(), "");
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

}  // namespace
}  // namespace calvorinth::bridge
