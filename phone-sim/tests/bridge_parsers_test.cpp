// What the simulated phone prints parses with the bridge's own parsers into what a real phone's
// output would give.

#include "stream_client.hpp"

#include "device_parsers.hpp"
#if __has_include("display_parsers.hpp")
#include "display_parsers.hpp"
#define PHONE_SIM_HAVE_DISPLAY_PARSERS 1
#endif

#include <regex>

using namespace phonesim_test;
namespace bridge = calvorinth::bridge;

namespace {

void push_server(Sim& sim) {
    std::ofstream(sim.path("server.jar")) << "server";
    ASSERT_EQ(sim.adb({"-s", kPhone, "push", sim.path("server.jar"), "/data/local/tmp/lumbrook-" CALVORINTH_SCRCPY_VERSION ".jar"}).status, 0);
}

TEST(BridgeParsers, DevicesAndMdnsServices) {
    Sim sim;
    sim.connect();
    std::string devices = sim.adb({"devices", "-l"}).out, mdns = sim.adb({"mdns", "services"}).out;
    auto found = bridge::connected_wifi_devices(devices, mdns);
    std::vector<bridge::Device> expected = {{"192.168.1.65:45173", "Test Phone 7"}, {"192.168.1.70:40001", "Old Phone"}};
    EXPECT_EQ(found, expected);  // the unauthorised USB phone is left out
    auto pairing = bridge::advertised_services(mdns, "_adb-tls-pairing._tcp");
    std::vector<bridge::Service> expected_pairing = {{"adb-TEST0001-Ab1Cd2", "192.168.1.65:37099"}};
    EXPECT_EQ(pairing, expected_pairing);
    EXPECT_EQ(bridge::advertised_services(mdns, bridge::kAdbConnectService).size(), 2u);
}

TEST(BridgeParsers, BatteryOfBothAndroidVersions) {
    Sim sim;
    sim.connect();
    EXPECT_EQ(bridge::parse_battery(sim.adb({"-s", kPhone, "shell", "dumpsys", "battery"}).out),
              (bridge::Battery{25, true}));  // level 50 of 200, status 5 (full)
    EXPECT_EQ(bridge::parse_battery(sim.adb({"-s", kOldPhone, "shell", "dumpsys", "battery"}).out),
              (bridge::Battery{15, false}));
}

TEST(BridgeParsers, AppListOfTheServer) {
    Sim sim;
    sim.connect();
    push_server(sim);
    Result r = sim.adb({"-s", kPhone, "shell", "CLASSPATH=/data/local/tmp/lumbrook-" CALVORINTH_SCRCPY_VERSION ".jar", "app_process", "/",
                        "com.genymobile.scrcpy.Server", CALVORINTH_SCRCPY_VERSION, "list_apps=true", "cleanup=false"});
    ASSERT_EQ(r.status, 0);
    std::vector<bridge::AppEntry> expected = {{"A Very Long Application Name Indeed", "org.example.longname"},
                                              {"Calendar", "com.phonesim.calendar"},
                                              {"Iconless", "org.example.iconless"},
                                              {"Maps", "org.example.maps"}};
    EXPECT_EQ(bridge::parse_apps(r.out), expected);
}

#ifdef PHONE_SIM_HAVE_DISPLAY_PARSERS
TEST(BridgeParsers, SessionDisplayLogWindowManagerAndActivityDump) {
    Sim sim;
    sim.connect();
    push_server(sim);
    Client c(sim, kPhone, "00005eed", app_options("00005eed", "1600x900/160", false), false);
    ASSERT_TRUE(c.open());
    c.device_name();
    c.codec(c.video);
    c.next(c.video);
    auto id = bridge::log_display_id(c.wait_log("New display: "));
    ASSERT_TRUE(id.has_value()) << c.log();
    const std::string d = std::to_string(*id);
    // The bridge trims what the window manager prints before parsing it.
    auto wm = [&](const std::string& line) {
        std::string out = sim.adb({"-s", kPhone, "shell", line}).out;
        while (!out.empty() && std::isspace(static_cast<unsigned char>(out.back()))) out.pop_back();
        return out;
    };
    EXPECT_EQ(bridge::parse_ignore_orientation(wm("wm get-ignore-orientation-request -d " + d), *id), false);
    EXPECT_EQ(bridge::parse_user_rotation(wm("wm user-rotation -d " + d)), "free");
    wm("wm set-ignore-orientation-request -d " + d + " true");
    wm("wm user-rotation -d " + d + " lock 0");
    EXPECT_EQ(bridge::parse_ignore_orientation(wm("wm get-ignore-orientation-request -d " + d), *id), true);
    EXPECT_EQ(bridge::parse_user_rotation(wm("wm user-rotation -d " + d)), "lock 0");

    auto activity = [&] { return bridge::virtual_activity_state(wm("dumpsys activity activities"), *id); };
    c.send(start_app("org.example.maps"));
    std::string state;
    for (int i = 0; i < 100 && (state = activity()) != "app"; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(state, "app");
    c.send(key(0, 4));
    c.send(key(1, 4));
    for (int i = 0; i < 100 && (state = activity()) != "empty"; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(state, "empty");  // the display keeps its place at the top after the app left
}
#endif

}  // namespace
