// Device endpoints against a scripted stand-in for adb: the replies, the ADB commands issued,
// and the rules around them (sampling, re-push after reconnect, refusals).
#include "harness.hpp"

#include <gtest/gtest.h>

#include <csignal>

namespace calvorinth::bridge {
namespace {

using testing::BridgeHarness;
using testing::Reply;
namespace fs = std::filesystem;

// Every call is appended to calls.log beside the script; behaviour switches on files that a
// test creates (mdns-fails, not-ready, no-apps).
const std::string kFakeAdb = R"(here=$(dirname "$0")
echo "$*" >> "$here/calls.log"
case "$*" in
  "devices -l")
    [ -f "$here/hang" ] && { echo $$ > "$here/pid"; exec sleep 30; }
    printf 'List of devices attached\n'
    printf '192.168.1.65:45173     device product:panther model:Pixel_7_Pro device:panther transport_id:2\n'
    printf 'adb-R58N12ABCDE-Ab1Cd2._adb-tls-connect._tcp device product:a model:Galaxy_S21 device:b transport_id:3\n'
    printf 'R58N12ABCDE            unauthorized usb:1-1 transport_id:4\n'
    printf '10.0.0.7:5555          offline transport_id:5\n\n' ;;
  "mdns services")
    [ -f "$here/mdns-fails" ] && { echo 'ERROR: mdns daemon unavailable' >&2; exit 1; }
    printf 'List of discovered mdns services\n'
    printf 'adb-R58N12ABCDE-Ab1Cd2\t_adb-tls-connect._tcp\t192.168.1.70:37123\n'
    printf 'adb-NEARBY-1\t_adb-tls-connect._tcp\t192.168.1.80:40000\n'
    printf 'adb-NEARBY-1\t_adb-tls-pairing._tcp\t192.168.1.80:41000\n\n' ;;
  connect*) echo "connected to ${2}" ;;
  *get-state)
    [ -f "$here/not-ready" ] && { echo 'unauthorized'; exit 0; }
    echo device ;;
  *"dumpsys battery")
    printf 'Current Battery Service state:\n  AC powered: false\n  status: 2\n  level: 50\n  scale: 200\n' ;;
  *push*) echo "scrcpy-server-v5.0.1: 1 file pushed, 0 skipped." ;;
  *list_apps=true*)
    [ -f "$here/no-apps" ] && { echo '[server] INFO: Device: [Google] google Pixel 7 (Android 14)'; exit 0; }
    printf '[server] INFO: List of apps:\n - Zebra                          com.example.zebra\n * alpha                          com.example.alpha\n' ;;
esac
)";

class DeviceApiTest : public ::testing::Test {
protected:
    DeviceApiTest() : bridge_(std::string("devices-") + ::testing::UnitTest::GetInstance()->current_test_info()->name(), kFakeAdb) {}
    std::vector<std::string> calls() const {
        std::string text;
        read_file(bridge_.root() / "calls.log", text);
        std::vector<std::string> lines;
        std::size_t start = 0;
        for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
            lines.push_back(text.substr(start, end - start));
        return lines;
    }
    std::size_t count_calls(const std::string& needle) const {
        std::size_t n = 0;
        for (const auto& call : calls()) n += call.find(needle) != std::string::npos;
        return n;
    }
    void flag(const std::string& name) { testing::write_text(bridge_.root() / name, ""); }
    Reply connect(const std::string& address) {
        return bridge_.post("/api/connect", to_json_text(json::object{{"endpoint", address}}));
    }
    BridgeHarness bridge_;
};

TEST_F(DeviceApiTest, DevicesAndNearby) {
    Reply reply = bridge_.get("/api/devices");
    ASSERT_EQ(reply.status, 200u) << reply.body;
    EXPECT_EQ(reply.json(), json::parse(R"({
        "devices": [{"endpoint": "192.168.1.65:45173", "label": "Pixel 7 Pro"},
                    {"endpoint": "192.168.1.70:37123", "label": "Galaxy S21"}],
        "nearby": [{"endpoint": "192.168.1.80:40000", "label": "Android", "online": false}]})"));

    flag("mdns-fails");
    Reply without_mdns = bridge_.get("/api/devices");
    ASSERT_EQ(without_mdns.status, 200u);
    EXPECT_EQ(without_mdns.json(), json::parse(R"({
        "devices": [{"endpoint": "192.168.1.65:45173", "label": "Pixel 7 Pro"}], "nearby": []})"));
}

TEST_F(DeviceApiTest, ConnectChecksTheAddressFirst) {
    struct {
        std::string address;
        std::string error;
    } cases[] = {
        {"192.168.1.65", "Masukkan IPv4:port dari halaman Debugging nirkabel, misalnya 192.168.1.65:45173."},
        {"phone.local:5555", "Masukkan IPv4:port dari halaman Debugging nirkabel, misalnya 192.168.1.65:45173."},
        {"127.0.0.1:5555", "Gunakan alamat IP lokal HP dan port yang valid."},
        {"8.8.8.8:5555", "Gunakan alamat IP lokal HP dan port yang valid."},
        {"192.168.1.65:0", "Gunakan alamat IP lokal HP dan port yang valid."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        Reply reply = connect(c.address);
        EXPECT_EQ(reply.status, 400u);
        EXPECT_EQ(reply.json().at("error").as_string(), c.error);
    }
    EXPECT_EQ(count_calls("connect"), 0u);  // nothing reached adb
    Reply not_string = bridge_.post("/api/connect", R"({"endpoint": ["192.168.1.65:45173"]})");
    EXPECT_EQ(not_string.status, 400u);
}

TEST_F(DeviceApiTest, ConnectSelectsThePhone) {
    Reply reply = connect("192.168.1.65:45173");
    ASSERT_EQ(reply.status, 200u) << reply.body;
    EXPECT_EQ(reply.body, R"({"serial":"192.168.1.65:45173","message":"connected to 192.168.1.65:45173"})");
    Reply state = bridge_.get("/api/state");
    EXPECT_EQ(state.json(), json::parse(R"({"online": true, "adbState": "device", "serial": "192.168.1.65:45173", "sessions": 0,
        "version": "1.19-rc1", "maxSessions": 5, "adb_found": true, "recoverable": []})"));
}

TEST_F(DeviceApiTest, ConnectToAPhoneThatIsNotReady) {
    flag("not-ready");
    Reply reply = connect("192.168.1.65:45173");
    EXPECT_EQ(reply.status, 400u);
    EXPECT_EQ(reply.json().at("error").as_string(), "HP belum siap. connected to 192.168.1.65:45173\n");
    EXPECT_EQ(bridge_.get("/api/state").json().at("serial").as_string(), "");
}

TEST_F(DeviceApiTest, BatteryIsSampled) {
    EXPECT_EQ(bridge_.get("/api/battery").body, R"({"serial":"","level":null,"charging":false})");
    ASSERT_EQ(connect("192.168.1.65:45173").status, 200u);
    Reply first = bridge_.get("/api/battery");
    EXPECT_EQ(first.json(), json::parse(R"({"level": 25, "charging": true, "serial": "192.168.1.65:45173"})"));
    Reply second = bridge_.get("/api/battery");
    EXPECT_EQ(second.body, first.body);
    EXPECT_EQ(count_calls("dumpsys battery"), 1u);
}

TEST_F(DeviceApiTest, AppsPushTheServerOncePerConnect) {
    Reply none = bridge_.get("/api/apps");
    EXPECT_EQ(none.status, 400u);
    EXPECT_EQ(none.json().at("error").as_string(), "Hubungkan HP terlebih dahulu.");

    ASSERT_EQ(connect("192.168.1.65:45173").status, 200u);
    Reply apps = bridge_.get("/api/apps");
    ASSERT_EQ(apps.status, 200u) << apps.body;
    EXPECT_EQ(apps.json(), json::parse(R"({"apps": [{"label": "alpha", "package": "com.example.alpha"},
                                                  {"label": "Zebra", "package": "com.example.zebra"}]})"));
    EXPECT_EQ(bridge_.get("/api/apps").status, 200u);
    EXPECT_EQ(count_calls(" push "), 1u);
    const std::string expected_push = "-s 192.168.1.65:45173 push " +
                                      (bridge_.root() / "vendor/scrcpy-server-v" CALVORINTH_SCRCPY_VERSION).string() +
                                      " /data/local/tmp/lumbrook-" CALVORINTH_SCRCPY_VERSION ".jar";
    EXPECT_EQ(calls()[calls().size() - 3], expected_push);
    const std::string listing = "-s 192.168.1.65:45173 shell CLASSPATH=/data/local/tmp/lumbrook-" CALVORINTH_SCRCPY_VERSION ".jar "
                                "app_process / com.genymobile.scrcpy.Server " CALVORINTH_SCRCPY_VERSION " list_apps=true cleanup=false";
    EXPECT_EQ(calls().back(), listing);

    // Reconnecting the same phone pushes again on next use.
    ASSERT_EQ(connect("192.168.1.65:45173").status, 200u);
    EXPECT_EQ(bridge_.get("/api/apps").status, 200u);
    EXPECT_EQ(count_calls(" push "), 2u);

    flag("no-apps");
    Reply unreadable = bridge_.get("/api/apps");
    EXPECT_EQ(unreadable.status, 400u);
    EXPECT_EQ(unreadable.json().at("error").as_string(),
              "Daftar aplikasi belum dapat dibaca. [server] INFO: Device: [Google] google Pixel 7 (Android 14)\n");
}

TEST_F(DeviceApiTest, AbandonedRequestEndsItsAdbCommand) {
    flag("hang");
    {
        boost::asio::io_context client;
        boost::beast::tcp_stream stream(client);
        stream.connect({boost::asio::ip::make_address("127.0.0.1"), bridge_.port()});
        const std::string request = "GET /api/devices HTTP/1.1\r\nHost: 127.0.0.1:8766\r\nX-Session: " +
                                    bridge_.token() + "\r\n\r\n";
        boost::asio::write(stream, boost::asio::buffer(request));
        for (int i = 0; i < 500 && !fs::exists(bridge_.root() / "pid"); ++i) std::this_thread::sleep_for(10ms);
        ASSERT_TRUE(fs::exists(bridge_.root() / "pid"));
    }  // the client goes away without waiting for the reply
    std::string pid_text;
    for (int i = 0; i < 100 && pid_text.empty(); ++i) read_file(bridge_.root() / "pid", pid_text);
    const pid_t pid = std::stoi(pid_text);
    bool gone = false;
    for (int i = 0; i < 500 && !gone; ++i) {
        gone = ::kill(pid, 0) == -1 && errno == ESRCH;
        if (!gone) std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(gone);
    // The bridge still serves, and the operation lock was released.
    fs::remove(bridge_.root() / "hang");
    EXPECT_EQ(bridge_.get("/api/devices").status, 200u);
}

TEST_F(DeviceApiTest, DiagnosticsBeforeAnySession) {
    Reply reply = bridge_.get("/api/diagnostics");
    EXPECT_EQ(reply.json(), json::parse(R"({"version": "1.19-rc1", "serial": "", "maxSessions": 5,
        "icons": {"reader": "apk-v3", "cached": 0, "errors": {}, "apkFallbacks": 0},
        "backgroundCleanup": [], "sessions": [], "adbFailures": []})"));
}

}  // namespace
}  // namespace calvorinth::bridge
