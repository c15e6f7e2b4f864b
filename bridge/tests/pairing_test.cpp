// Wireless pairing against the simulated phones: by code, and by the QR code the phone really
// scans (the bridge's SVG, rasterised and read by the phone's scanner).
#include "logging.hpp"
#include "session_harness.hpp"

#include <gtest/gtest.h>

namespace calvorinth::bridge {
namespace {

using testing::Reply;
using testing::SessionBench;
namespace fs = std::filesystem;

constexpr const char* kUnpaired = "192.168.1.70:45173";
constexpr const char* kUnpairedPairing = "192.168.1.70:37100";
constexpr const char* kOther = "192.168.1.71:45173";

const std::string kPhones = R"(, "connect_timeout_ms": 400, "phones": [
    {"address": "192.168.1.65:45173", "model": "Simulated Phone", "guid": "adb-PAIRED01-Aa1Bb2",
     "advertise": true, "paired": true, "audio": "ok",
     "pairing": {"address": "192.168.1.65:37099", "code": "482913", "advertise": false}},
    {"address": "192.168.1.70:45173", "model": "New Phone", "guid": "adb-NEWPHONE1-Cc3Dd4",
     "advertise": true, "paired": false,
     "pairing": {"address": "192.168.1.70:37100", "code": "135790", "advertise": true}},
    {"address": "192.168.1.71:45173", "model": "Other Phone", "guid": "adb-NEWPHONE2-Ee5Ff6",
     "advertise": true, "paired": false,
     "pairing": {"address": "192.168.1.71:37100", "code": "246801", "advertise": false}},
    {"address": "192.168.1.70:40001", "model": "Same Host", "guid": "adb-SAMEHOST-Gg7Hh8",
     "advertise": false, "paired": true}])";

class PairingTest : public ::testing::Test {
protected:
    PairingTest()
        : name_(std::string("pair-") + ::testing::UnitTest::GetInstance()->current_test_info()->name()),
          bench_(name_, kPhones), log_(bench_.bridge->root() / "bridge.log") {
        log::open(log_);
        bench_.phone.ctl("commands");  // starts the phone's daemon
    }

    Reply pair(const std::string& address, const json::value& code) {
        return bench_.bridge->post("/api/pair", to_json_text(json::object{{"endpoint", address}, {"code", code}}));
    }
    json::object start() {
        Reply reply = bench_.bridge->post("/api/pairing/start", "{}");
        EXPECT_EQ(reply.status, 200u) << reply.body;
        return reply.status == 200 ? reply.json().as_object() : json::object{};
    }
    Reply status(const json::value& id) {
        return bench_.bridge->post("/api/pairing/status", to_json_text(json::object{{"id", id}}));
    }
    json::value state_of(const json::value& id) {
        Reply reply = status(id);
        EXPECT_EQ(reply.status, 200u) << reply.body;
        return reply.json();
    }
    json::value state_of(const std::string& id) { return state_of(json::value(json::string(id))); }
    // The phone at `serial` scans the page's image (its data: address) with its camera.
    std::string scan(const json::object& started, const std::string& serial) {
        const fs::path image = bench_.bridge->root() / "qr.txt";
        testing::write_text(image, std::string(started.at("qr").as_string()));
        return bench_.phone.ctl("scan-qr '" + image.string() + "' " + serial);
    }
    bool has_record() {
        return bench_.bridge->on_bridge([](Bridge& b) { return b.qr_pairing.has_value(); });
    }
    std::string password() {
        return bench_.bridge->on_bridge([](Bridge& b) { return b.qr_pairing ? b.qr_pairing->password : std::string(); });
    }
    json::array commands() {
        json::value value;
        parse_json(bench_.phone.ctl("commands"), value);
        EXPECT_TRUE(value.is_array());
        return value.is_array() ? value.as_array() : json::array{};
    }
    std::size_t pair_commands() {
        std::size_t n = 0;
        for (const auto& command : commands()) {
            const auto& args = command.as_object().at("args").as_array();
            n += !args.empty() && args[0] == "pair";
        }
        return n;
    }
    std::string log_text() {
        std::string text;
        read_file(log_, text);
        return text;
    }

    std::string name_;
    SessionBench bench_;
    fs::path log_;
};

TEST_F(PairingTest, CodeIsCheckedBeforeAdbRuns) {
    ASSERT_TRUE(bench_.phone.available());
    const json::value refused[] = {"13579", "1357900", "13579a", " 135790", "", 135790, nullptr, json::array{}};
    for (const auto& code : refused) {
        Reply reply = pair(kUnpairedPairing, code);
        EXPECT_EQ(reply.status, 400u) << to_json_text(code);
        EXPECT_EQ(reply.json().at("error"), "Kode penyandingan harus 6 digit.") << to_json_text(code);
    }
    EXPECT_EQ(pair("127.0.0.1:37100", "135790").status, 400u);  // the address rule of connect
    EXPECT_EQ(pair_commands(), 0u);
}

TEST_F(PairingTest, CodePairingThenConnect) {
    ASSERT_TRUE(bench_.phone.available());
    // Not yet paired: the phone does not let adb in.
    EXPECT_EQ(bench_.bridge->post("/api/connect", std::string(R"({"endpoint": ")") + kUnpaired + "\"}").status, 400u);

    struct Case {
        std::string address, code;
    };
    const Case failing[] = {
        {kUnpairedPairing, "999999"},    // wrong code
        {kUnpaired, "135790"},           // the connection port, not the pairing port
        {"192.168.1.99:37100", "135790"}, // nothing answers there: adb waits for the handshake first
    };
    for (const Case& c : failing) {
        Reply reply = pair(c.address, json::string(c.code));
        EXPECT_EQ(reply.status, 400u) << c.address;
        EXPECT_EQ(reply.json().at("error"), "Penyandingan gagal. Periksa kode dan IP:Port penyandingan.") << c.address;
    }

    Reply paired = pair(kUnpairedPairing, "135790");
    ASSERT_EQ(paired.status, 200u) << paired.body;
    EXPECT_EQ(paired.json(), json::parse(R"({"paired": true})"));
    Reply connected = bench_.bridge->post("/api/connect", std::string(R"({"endpoint": ")") + kUnpaired + "\"}");
    EXPECT_EQ(connected.status, 200u) << connected.body;

    // The code reached adb on standard input only, and the log never holds it.
    for (const auto& command : commands())
        EXPECT_EQ(to_json_text(command).find("135790"), std::string::npos) << to_json_text(command);
    EXPECT_EQ(log_text().find("135790"), std::string::npos);
}

TEST_F(PairingTest, QrPairingByTheScannedImage) {
    ASSERT_TRUE(bench_.phone.available());
    const json::object started = start();
    const std::string id(started.at("id").as_string());
    EXPECT_EQ(id.size(), 32u);
    EXPECT_EQ(id.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"), std::string::npos);
    EXPECT_EQ(std::string(started.at("qr").as_string()).rfind("data:image/svg+xml;base64,", 0), 0u);
    EXPECT_EQ(started.at("expiresIn"), 120);
    const std::string secret = password();
    EXPECT_EQ(secret.size(), 24u);
    EXPECT_EQ(secret.find_first_not_of("0123456789abcdef"), std::string::npos);

    EXPECT_EQ(state_of(id), json::parse(R"({"state": "waiting"})"));
    EXPECT_EQ(state_of(id), json::parse(R"({"state": "waiting"})"));

    // The phone reads the service name and password from the picture alone.
    EXPECT_EQ(scan(started, kUnpaired), std::string(kUnpairedPairing) + "\n");
    EXPECT_EQ(state_of(id), json::parse(R"({"state": "paired", "host": "192.168.1.70", "endpoint": "192.168.1.70:45173"})"));
    EXPECT_FALSE(has_record());
    EXPECT_EQ(state_of(id), json::parse(R"({"state": "expired"})"));
    Reply connected = bench_.bridge->post("/api/connect", std::string(R"({"endpoint": ")") + kUnpaired + "\"}");
    EXPECT_EQ(connected.status, 200u) << connected.body;

    // The password went to adb on standard input only; it is in no log and no diagnosis.
    for (const auto& command : commands())
        EXPECT_EQ(to_json_text(command).find(secret), std::string::npos) << to_json_text(command);
    EXPECT_EQ(log_text().find(secret), std::string::npos);
    EXPECT_EQ(bench_.bridge->get("/api/diagnostics").body.find(secret), std::string::npos);
}

TEST_F(PairingTest, PairedNamesTheOnlyConnectionAddress) {
    ASSERT_TRUE(bench_.phone.available());
    struct Case {
        std::string extra;  // a change to the phone before it scans
        json::value endpoint;
    };
    const Case cases[] = {
        {"", "192.168.1.70:45173"},
        {"set 192.168.1.70:45173 advertise false", nullptr},  // no connection service on that host
        {"set 192.168.1.70:40001 advertise true", nullptr},   // two on that host
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.extra);
        bench_.phone.ctl(std::string("set ") + kUnpaired + " paired false");
        bench_.phone.ctl(std::string("set ") + kUnpaired + " advertise true");
        bench_.phone.ctl("set 192.168.1.70:40001 advertise false");
        if (!c.extra.empty()) bench_.phone.ctl(c.extra);
        const json::object started = start();
        scan(started, kUnpaired);
        const json::value answer = state_of(started.at("id"));
        EXPECT_EQ(answer.at("state"), "paired");
        EXPECT_EQ(answer.at("endpoint"), c.endpoint);
    }
}

TEST_F(PairingTest, FailuresEndThePairing) {
    ASSERT_TRUE(bench_.phone.available());
    // Two phones advertise the scanned service: the bridge never guesses which one to pair.
    json::object started = start();
    scan(started, kUnpaired);
    scan(started, kOther);
    EXPECT_EQ(state_of(started.at("id")),
              json::parse(R"({"state": "failed", "message": "Layanan QR ambigu. Buat QR baru dan coba lagi."})"));
    EXPECT_FALSE(has_record());
    EXPECT_EQ(pair_commands(), 0u);

    // A phone that read the right name with the wrong password: the pairing fails.
    started = start();
    const std::string forged = "WIFI:T:ADB;S:" +
                               bench_.bridge->on_bridge([](Bridge& b) { return b.qr_pairing->service; }) +
                               ";P:000000000000000000000000;;";
    const fs::path image = bench_.bridge->root() / "forged.txt";
    testing::write_text(image, qr_data_url(forged));
    ASSERT_EQ(bench_.phone.ctl("scan-qr '" + image.string() + "' " + kUnpaired), std::string(kUnpairedPairing) + "\n");
    const json::value qr_failed = json::parse(
        R"({"state": "failed", "message": "Pairing QR gagal. Pastikan menu pemindai QR di HP masih terbuka, lalu buat QR baru."})");
    EXPECT_EQ(state_of(started.at("id")), qr_failed);
    EXPECT_FALSE(has_record());

    // mDNS discovery that does not answer in time.
    started = start();
    bench_.phone.ctl("fault command 'mdns services' hang times=1");
    EXPECT_EQ(state_of(started.at("id")), qr_failed);
    EXPECT_FALSE(has_record());
}

TEST_F(PairingTest, StatusAndCancelCheckTheId) {
    ASSERT_TRUE(bench_.phone.available());
    const json::object started = start();
    const std::string id(started.at("id").as_string());
    const json::value malformed[] = {json::string(std::string(15, 'a')), json::string(std::string(81, 'a')), 12345678901234567, nullptr};
    for (const auto& bad : malformed) {
        Reply reply = status(bad);
        EXPECT_EQ(reply.status, 400u) << to_json_text(bad);
        EXPECT_EQ(reply.json().at("error"), "Sesi pairing QR tidak valid.");
    }
    EXPECT_EQ(state_of(std::string(16, 'a')), json::parse(R"({"state": "expired"})"));
    EXPECT_TRUE(has_record());  // a stranger's id does not end someone's pairing

    const std::string cancels[] = {R"({"id": "wrong-id-of-thirty-two-characters"})", R"({"id": 5})", "{}", "not json"};
    for (const auto& body : cancels) {
        Reply reply = bench_.bridge->post("/api/pairing/cancel", body);
        EXPECT_EQ(reply.status, 200u) << body;
        EXPECT_EQ(reply.json(), json::parse(R"({"state": "cancelled"})")) << body;
    }
    EXPECT_EQ(state_of(id), json::parse(R"({"state": "waiting"})"));
    EXPECT_EQ(bench_.bridge->post("/api/pairing/cancel", to_json_text(json::object{{"id", id}})).json(),
              json::parse(R"({"state": "cancelled"})"));
    EXPECT_FALSE(has_record());
    EXPECT_EQ(state_of(id), json::parse(R"({"state": "expired"})"));

    // A newer start replaces the record: the older id is over.
    const json::object first = start();
    const json::object second = start();
    EXPECT_EQ(state_of(first.at("id")), json::parse(R"({"state": "expired"})"));
    EXPECT_EQ(state_of(second.at("id")), json::parse(R"({"state": "waiting"})"));
}

TEST_F(PairingTest, ExpiryByStatusAndByTheMaintenanceLoop) {
    ASSERT_TRUE(bench_.phone.available());
    const auto expire = [this] {
        bench_.bridge->on_bridge([](Bridge& b) {
            b.qr_pairing->expires = std::chrono::steady_clock::now() - std::chrono::milliseconds(1);
            return 0;
        });
    };
    const auto maintain = [this] {
        bench_.bridge->on_bridge([](Bridge& b) {
            boost::asio::co_spawn(b.executor(), b.maintain(), boost::asio::detached);
            return 0;
        });
        bench_.bridge->on_bridge([](Bridge&) { return 0; });  // the maintenance step has run
    };

    json::object started = start();
    expire();
    // Even a phone that scanned it cannot use a code past its two minutes.
    scan(started, kUnpaired);
    EXPECT_EQ(state_of(started.at("id")), json::parse(R"({"state": "expired"})"));
    EXPECT_FALSE(has_record());
    EXPECT_EQ(pair_commands(), 0u);

    // The loop drops an expired record, but never one a request holds at that moment.
    start();
    expire();
    bench_.bridge->on_bridge([](Bridge& b) {
        auto held = std::make_shared<AsyncLock>(b.pairing_lock.try_lock());
        boost::asio::co_spawn(b.executor(), b.maintain(), [held](std::exception_ptr) {});
        return 0;
    });
    bench_.bridge->on_bridge([](Bridge&) { return 0; });
    EXPECT_TRUE(has_record());
    maintain();
    EXPECT_FALSE(has_record());

    // A live record stays.
    start();
    maintain();
    EXPECT_TRUE(has_record());
}

TEST_F(PairingTest, QrPairingIsRefusedWhileASessionExists) {
    ASSERT_TRUE(bench_.connect());
    const std::string id = bench_.open_id(R"({"package":"org.example.notes","audio":false})");
    ASSERT_FALSE(id.empty());
    Reply refused = bench_.bridge->post("/api/pairing/start", "{}");
    EXPECT_EQ(refused.status, 400u);
    EXPECT_EQ(refused.json().at("error"), "Tutup sesi aplikasi sebelum menyandingkan HP baru.");
    EXPECT_FALSE(has_record());
    EXPECT_EQ(bench_.bridge->post("/api/sessions/" + id + "/stop", "{}").status, 200u);
    EXPECT_TRUE(testing::eventually([&] { return bench_.session_count() == 0; }));
    EXPECT_EQ(bench_.bridge->post("/api/pairing/start", "{}").status, 200u);
}

}  // namespace
}  // namespace calvorinth::bridge
