// The ADB terminal against the simulated phone: a real PTY shell carried over the socket, its
// markers, sizes, flow control and endings; and installing and uninstalling apps.
#include "adb_terminal.hpp"
#include "session_harness.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace calvorinth::bridge {
namespace {

namespace asio = boost::asio;
using testing::Reply;
using testing::SessionBench;
using testing::WsClient;
using testing::WsMessage;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kOtherPhone = testing::on_test_network("192.168.1.66:45173");
const std::string kPrompt = "\x1b]777;CV_PROMPT\x07" "android$ ";

class TerminalTest : public ::testing::Test {
protected:
    TerminalTest()
        : bench_(std::string("term-") + ::testing::UnitTest::GetInstance()->current_test_info()->name(),
                 R"(, "phones": [{"address": "192.168.1.65:45173", "model": "Simulated Phone", "audio": "ok"},
                                 {"address": "192.168.1.66:45173", "model": "Other Phone", "audio": "ok"}])") {}

    ~TerminalTest() override {
        if (saved_tmpdir_) ::setenv("TMPDIR", saved_tmpdir_->c_str(), 1);
        else ::unsetenv("TMPDIR");
    }

    std::unique_ptr<WsClient> open(const std::string& serial = testing::kPhone) {
        return std::make_unique<WsClient>(bench_.bridge->port(),
                                          "/ws/terminal?token=" + bench_.bridge->token() + "&serial=" + serial);
    }

    // Output up to and including `wanted`, acknowledging every chunk; empty on timeout.
    static std::string read_until(WsClient& ws, const std::string& wanted, std::chrono::milliseconds limit = 10s) {
        std::string output;
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (output.find(wanted) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            auto message = ws.next(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
            if (!message) break;
            if (!message->binary) {
                ws.seen.push_back(*message);
                continue;
            }
            output += message->data;
            ws.send(json::object{{"type", "ack"}, {"bytes", message->data.size()}});
        }
        return output.find(wanted) == std::string::npos ? std::string() : output;
    }

    // The next text message of `type`, acknowledging output on the way.
    static std::optional<WsMessage> text_message(WsClient& ws, const std::string& type, std::chrono::milliseconds limit = 10s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            auto message = ws.next(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
            if (!message) return std::nullopt;
            if (message->binary) {
                ws.send(json::object{{"type", "ack"}, {"bytes", message->data.size()}});
                continue;
            }
            if (message->type() == type) return message;
        }
        return std::nullopt;
    }

    std::unique_ptr<WsClient> ready_terminal() {
        auto ws = open();
        EXPECT_TRUE(ws->upgraded());
        auto ready = text_message(*ws, "ready");
        EXPECT_TRUE(ready.has_value());
        if (ready) EXPECT_EQ(ready->json().at("serial"), json::value(testing::kPhone));
        EXPECT_NE(read_until(*ws, kPrompt), "");
        return ws;
    }

    void type(WsClient& ws, const std::string& text) { ws.send(json::object{{"type", "input"}, {"data", text}}); }

    Reply upload(const std::vector<std::pair<std::string, std::string>>& parts, const std::string& serial,
                 const std::string& content_type = "") {
        const std::string boundary = "----calvorinthTestBoundary";
        std::string body;
        for (const auto& [filename, bytes] : parts)
            body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"apk\"; filename=\"" + filename +
                    "\"\r\nContent-Type: application/vnd.android.package-archive\r\n\r\n" + bytes + "\r\n";
        body += "--" + boundary + "--\r\n";
        return bench_.bridge->request(http::verb::post, "/api/terminal/install",
                                      {{"X-Session", bench_.bridge->token()},
                                       {"X-Phone-Serial", serial},
                                       {"Content-Type", content_type.empty() ? "multipart/form-data; boundary=" + boundary : content_type}},
                                      body);
    }

    // A ZIP archive made by the system's zip tool, holding `files` (name, content).
    std::string zip_of(const std::vector<std::pair<std::string, std::string>>& files) {
        const fs::path dir = bench_.bridge->root() / ("zip-" + std::to_string(zips_++));
        for (const auto& [name, content] : files) testing::write_text(dir / name, content);
        testing::run_command("cd '" + dir.string() + "' && zip -q -r ../out.zip .");
        std::string bytes;
        read_file(dir.parent_path() / "out.zip", bytes);
        fs::remove(dir.parent_path() / "out.zip");
        return bytes;
    }
    std::string apk(const std::string& package) {
        return zip_of({{"AndroidManifest.xml", "<manifest package=\"" + package + "\"><application android:label=\"New App\"/></manifest>"},
                       {"classes.dex", "dex\n035"}});
    }
    // Uploads of this test land in a temporary folder of its own (tests run side by side).
    fs::path own_temporary_folder() {
        const fs::path tmp = bench_.bridge->root() / "tmp";
        fs::create_directories(tmp);
        ::setenv("TMPDIR", tmp.c_str(), 1);
        return tmp;
    }
    static std::vector<std::string> upload_folders(const fs::path& tmp) {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(tmp))
            if (entry.path().filename().string().rfind("calvorinth-apk-", 0) == 0) found.push_back(entry.path().string());
        return found;
    }
    bool installed(const std::string& package) {
        return testing::run_command("'" + bench_.phone.adb().string() + "' -s " + testing::kPhone + " shell pm list packages")
                   .find("package:" + package + "\n") != std::string::npos;
    }

    std::optional<std::string> saved_tmpdir_ =
        std::getenv("TMPDIR") ? std::optional<std::string>(std::getenv("TMPDIR")) : std::nullopt;
    SessionBench bench_;
    int zips_ = 0;
};

TEST_F(TerminalTest, ShellRunsOnThePhoneWithoutThePtyMarker) {
    ASSERT_TRUE(bench_.connect());
    auto ws = ready_terminal();
    type(*ws, "echo hello; echo from the phone\r");
    const std::string output = read_until(*ws, "hello\r\nfrom the phone\r\n");
    EXPECT_NE(output, "");
    EXPECT_EQ(output.find("CV_TTY"), std::string::npos);

    // The size the browser asks for is the size programs on the phone see.
    ws->send(json::object{{"type", "resize"}, {"cols", 132}, {"rows", 43}});
    std::this_thread::sleep_for(500ms);
    type(*ws, "stty size\r");
    EXPECT_NE(read_until(*ws, "43 132"), "");

    // Ctrl+C stops a command that runs without end.
    type(*ws, "logcat\r");
    EXPECT_NE(read_until(*ws, "simulated log line"), "");
    type(*ws, "\x03");
    EXPECT_NE(read_until(*ws, kPrompt), "");

    type(*ws, "exit 3\r");
    auto exit = text_message(*ws, "exit");
    ASSERT_TRUE(exit.has_value());
    EXPECT_EQ(exit->json().at("code"), 3);
    EXPECT_TRUE(ws->wait_end());
    EXPECT_EQ(ws->close_code(), 1000);
}

TEST_F(TerminalTest, RefusedBeforeTheUpgrade) {
    ASSERT_TRUE(bench_.connect());
    struct Case {
        std::string target;
        std::string error;
    };
    const std::string token = "/ws/terminal?token=" + bench_.bridge->token();
    const Case cases[] = {
        {token, "Phone disconnected or changed. Reconnect the terminal."},
        {token + "&serial=" + kOtherPhone, "Phone disconnected or changed. Reconnect the terminal."},
    };
    for (const Case& c : cases) {
        WsClient ws(bench_.bridge->port(), c.target);
        EXPECT_FALSE(ws.upgraded()) << c.target;
        EXPECT_EQ(ws.status(), 400u) << c.target;
        EXPECT_EQ(ws.response_body(), to_json_text(json::object{{"error", c.error}})) << c.target;
    }

    auto first = ready_terminal();
    auto second = ready_terminal();
    auto third = open();
    EXPECT_FALSE(third->upgraded());
    EXPECT_EQ(third->response_body(), to_json_text(json::object{{"error", "At most two terminal sessions can be opened."}}));
    // Closing one makes room.
    first->close();
    EXPECT_TRUE(testing::eventually([&] { return bench_.bridge->on_bridge([](Bridge& b) { return b.terminals.size(); }) == 1; }));
    auto again = ready_terminal();
}

TEST_F(TerminalTest, RefusedMessagesEndTheTerminal) {
    ASSERT_TRUE(bench_.connect());
    const std::string too_long(8193, 'x');
    const std::string cases[] = {
        to_json_text(json::object{{"type", "input"}, {"data", too_long}}),
        to_json_text(json::object{{"type", "ack"}, {"bytes", 100000000}}),
        to_json_text(json::object{{"type", "ack"}, {"bytes", -1}}),
        to_json_text(json::object{{"type", "resize"}, {"cols", 19}, {"rows", 30}}),
        to_json_text(json::object{{"type", "resize"}, {"cols", 80}, {"rows", 201}}),
        to_json_text(json::object{{"type", "paste"}}),
        "[1, 2]",
        "{not json",
    };
    for (const std::string& message : cases) {
        auto ws = ready_terminal();
        ws->send_text(message);
        EXPECT_TRUE(ws->wait_end()) << message;
        EXPECT_EQ(ws->close_code(), 1008) << message;
        EXPECT_EQ(ws->close_reason(), "Terminal ended. Reconnect.") << message;
    }
    // Input of exactly 8192 bytes is taken.
    auto ws = ready_terminal();
    type(*ws, "echo " + std::string(8185, 'y') + "\r");
    EXPECT_NE(read_until(*ws, std::string(100, 'y')), "");
    EXPECT_FALSE(ws->ended());
}

TEST_F(TerminalTest, OutputWaitsForTheBrowsersAcknowledgements) {
    ASSERT_TRUE(bench_.connect());
    auto ws = ready_terminal();
    type(*ws, "logcat\r");
    // Nothing acknowledged: the bridge stops at its window (128 KiB plus one chunk in flight).
    std::size_t received = 0;
    while (auto message = ws->next(1500ms))
        if (message->binary) received += message->data.size();
    EXPECT_GE(received, 131072u);
    EXPECT_LE(received, 131072u + 16384u);
    // Acknowledging lets it go on.
    ws->send(json::object{{"type", "ack"}, {"bytes", received}});
    EXPECT_NE(read_until(*ws, "simulated log line", 5s), "");
}

TEST_F(TerminalTest, ChangingThePhoneEndsTheTerminal) {
    ASSERT_TRUE(bench_.connect());
    auto ws = ready_terminal();
    Reply switched = bench_.bridge->post("/api/connect", std::string(R"({"endpoint": ")") + kOtherPhone + "\"}");
    ASSERT_EQ(switched.status, 200u) << switched.body;
    EXPECT_TRUE(ws->wait_end(5s));
    EXPECT_EQ(ws->close_code(), 1008);
    EXPECT_EQ(ws->close_reason(), "Phone changed");
}

TEST_F(TerminalTest, ShutdownClosesEveryTerminal) {
    ASSERT_TRUE(bench_.connect());
    auto first = ready_terminal();
    auto second = ready_terminal();
    type(*second, "logcat\r");
    EXPECT_NE(read_until(*second, "simulated log line"), "");
    bench_.bridge->on_bridge([](Bridge& b) {
        boost::asio::co_spawn(b.executor(), close_terminals(b), boost::asio::detached);
        return 0;
    });
    for (auto* ws : {first.get(), second.get()}) {
        EXPECT_TRUE(ws->wait_end());
        EXPECT_EQ(ws->close_code(), 1001);
        EXPECT_EQ(ws->close_reason(), "Bridge stopped");
    }
    // Both shells are reaped and the terminals are gone.
    EXPECT_TRUE(testing::eventually([&] { return bench_.bridge->on_bridge([](Bridge& b) { return b.terminals.empty(); }); }));
}

TEST_F(TerminalTest, InstallOneOrSeveralApks) {
    ASSERT_TRUE(bench_.connect());
    const fs::path tmp = own_temporary_folder();
    Reply one = upload({{"base.apk", apk("org.example.fresh")}}, testing::kPhone);
    ASSERT_EQ(one.status, 200u) << one.body;
    EXPECT_NE(std::string(one.json().at("output").as_string()).find("Success"), std::string::npos);
    EXPECT_TRUE(installed("org.example.fresh"));

    Reply two = upload({{"base.APK", apk("org.example.split")}, {"split_config.xxhdpi.apk", zip_of({{"AndroidManifest.xml", "split"}})}},
                       testing::kPhone);
    ASSERT_EQ(two.status, 200u) << two.body;
    EXPECT_TRUE(installed("org.example.split"));

    std::vector<std::string> commands;
    const json::value log = json::parse(bench_.phone.ctl("commands"));
    for (const auto& c : log.as_array()) commands.push_back(to_json_text(c.at("args")));
    const auto ran = [&](const std::string& needle) {
        return std::any_of(commands.begin(), commands.end(), [&](const std::string& c) { return c.find(needle) != std::string::npos; });
    };
    EXPECT_TRUE(ran(R"("install","-r")"));
    EXPECT_TRUE(ran(R"("install-multiple","-r")"));
    // The uploaded files are gone afterwards.
    EXPECT_EQ(upload_folders(tmp), std::vector<std::string>{});
}

TEST_F(TerminalTest, UploadsThatAreRefused) {
    ASSERT_TRUE(bench_.connect());
    const fs::path tmp = own_temporary_folder();
    const std::string good = apk("org.example.good");
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> parts;
        std::string serial;
        std::string content_type;
        std::string error;
    };
    std::vector<std::pair<std::string, std::string>> sixty_five(65, {"a.apk", good});
    const Case cases[] = {
        {"another phone", {{"a.apk", good}}, kOtherPhone, "", "Phone changed. Open the terminal again."},
        {"not multipart", {{"a.apk", good}}, testing::kPhone, "application/octet-stream", "Upload APK files using multipart/form-data."},
        {"not an .apk name", {{"a.zip", good}}, testing::kPhone, "", "Select 1–64 APK files (base APK and splits from the same app)."},
        {"65 files", sixty_five, testing::kPhone, "", "Select 1–64 APK files (base APK and splits from the same app)."},
        {"not a zip", {{"a.apk", "just text"}}, testing::kPhone, "", "Invalid APK archive."},
        {"no manifest", {{"a.apk", zip_of({{"classes.dex", "dex"}})}}, testing::kPhone, "", "APK has no AndroidManifest.xml."},
        {"no file", {}, testing::kPhone, "", "Select at least one APK."},
    };
    for (const Case& c : cases) {
        Reply reply = upload(c.parts, c.serial, c.content_type);
        EXPECT_EQ(reply.status, 400u) << c.what;
        EXPECT_EQ(reply.json().at("error").as_string(), c.error) << c.what << ": " << reply.body;
    }
    EXPECT_FALSE(installed("org.example.good"));
    EXPECT_EQ(upload_folders(tmp), std::vector<std::string>{});
}

// The phone is checked on the headers: the answer comes though not a byte of the announced
// 100 MB body was sent.
TEST_F(TerminalTest, UploadForAnotherPhoneIsRefusedBeforeItsBody) {
    ASSERT_TRUE(bench_.connect());
    for (const std::string serial : {std::string(kOtherPhone), std::string()}) {
        Reply reply = bench_.bridge->raw("POST /api/terminal/install HTTP/1.1\r\nHost: 127.0.0.1:8766\r\nX-Session: " +
                                         bench_.bridge->token() + "\r\nX-Phone-Serial: " + serial +
                                         "\r\nContent-Type: multipart/form-data; boundary=b\r\nContent-Length: 100000000\r\n\r\n");
        EXPECT_EQ(reply.status, 400u) << serial;
        EXPECT_EQ(reply.json().at("error").as_string(), "Phone changed. Open the terminal again.") << serial;
    }
}

// Two uploads at once at most: a third is refused before a byte of its body is read, and
// once one of the two has ended, uploads are taken again.
TEST_F(TerminalTest, AThirdUploadAtOnceIsRefused) {
    ASSERT_TRUE(bench_.connect());
    const std::string head = "POST /api/terminal/install HTTP/1.1\r\nHost: 127.0.0.1:8766\r\nX-Session: " +
                             bench_.bridge->token() + "\r\nX-Phone-Serial: " + testing::kPhone +
                             "\r\nContent-Type: multipart/form-data; boundary=b\r\nContent-Length: 100000000\r\n\r\n"
                             "--b\r\nContent-Disposition: form-data; name=\"apk\"; filename=\"a.apk\"\r\n\r\nPK";
    asio::io_context io;
    std::vector<std::unique_ptr<asio::ip::tcp::socket>> halfway;
    for (int i = 0; i < 2; ++i) {
        auto socket = std::make_unique<asio::ip::tcp::socket>(io);
        socket->connect({asio::ip::make_address("127.0.0.1"), bench_.bridge->port()});
        asio::write(*socket, asio::buffer(head));
        halfway.push_back(std::move(socket));
    }
    // Both are being read once the bridge has taken their headers.
    Reply third;
    for (int tries = 0; tries < 50; ++tries) {
        third = bench_.bridge->raw(head);
        if (third.status == 429u) break;
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(third.status, 429u) << third.body;
    EXPECT_EQ(third.json().at("error").as_string(), "Two uploads are already running. Try again when one has finished.");

    halfway.front()->close();
    Reply accepted;
    for (int tries = 0; tries < 50; ++tries) {
        accepted = upload({{"a.apk", apk("org.example.after")}}, testing::kPhone);
        if (accepted.status != 429u) break;
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(accepted.status, 200u) << accepted.body;
    EXPECT_TRUE(installed("org.example.after"));
}

TEST_F(TerminalTest, AnUploadsProgressCanBeFollowedByItsId) {
    ASSERT_TRUE(bench_.connect());
    const std::string id = "0123456789abcdef";
    const std::string head = "POST /api/terminal/install HTTP/1.1\r\nHost: 127.0.0.1:8766\r\nX-Session: " +
                             bench_.bridge->token() + "\r\nX-Phone-Serial: " + testing::kPhone + "\r\nX-Upload-Id: " + id +
                             "\r\nContent-Type: multipart/form-data; boundary=b\r\nContent-Length: 100000000\r\n\r\n"
                             "--b\r\nContent-Disposition: form-data; name=\"apk\"; filename=\"a.apk\"\r\n\r\nPK";
    const auto progress = [&](const std::string& asked) {
        return bench_.bridge->post("/api/terminal/upload-progress", to_json_text(json::object{{"id", asked}}));
    };
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    socket.connect({asio::ip::make_address("127.0.0.1"), bench_.bridge->port()});
    asio::write(socket, asio::buffer(head));
    asio::write(socket, asio::buffer(std::string(1 << 20, 'x')));
    json::value seen;
    EXPECT_TRUE(testing::eventually([&] {
        seen = progress(id).json();
        return seen.at("phase") == json::value("receiving") && seen.at("received").to_number<std::uint64_t>() >= (1u << 20);
    })) << json::serialize(seen);
    EXPECT_EQ(seen.at("total").to_number<std::uint64_t>(), 100000000u);

    // Another id is not followed; a malformed one is refused.
    EXPECT_EQ(progress("fedcba9876543210").json(), json::parse(R"({"phase": "unknown"})"));
    for (const std::string& bad : std::vector<std::string>{"0123", "0123456789ABCDEF", "../../etc/passwd", std::string(65, 'a')}) {
        Reply refused = progress(bad);
        EXPECT_EQ(refused.status, 400u) << bad;
        EXPECT_EQ(refused.json().at("error").as_string(), "Invalid upload id.");
    }

    // The upload given up: its entry goes with it.
    socket.close();
    EXPECT_TRUE(testing::eventually([&] { return progress(id).json().at("phase") == json::value("unknown"); }));
}

TEST_F(TerminalTest, UninstallWithOrWithoutTheData) {
    ASSERT_TRUE(bench_.connect());
    for (const bool keep : {false, true}) {
        ASSERT_EQ(upload({{"a.apk", apk("org.example.gone")}}, testing::kPhone).status, 200u);
        Reply removed = bench_.bridge->post("/api/terminal/uninstall",
                                            to_json_text(json::object{{"serial", testing::kPhone}, {"package", "org.example.gone"}, {"keepData", keep}}));
        ASSERT_EQ(removed.status, 200u) << removed.body;
        EXPECT_NE(std::string(removed.json().at("output").as_string()).find("Success"), std::string::npos);
        EXPECT_FALSE(installed("org.example.gone"));
    }
    struct Case {
        std::string body;
        std::string error;
    };
    const Case refused[] = {
        {"[]", "Invalid uninstall request."},
        {testing::on_test_network(R"({"serial": "192.168.1.66:45173", "package": "org.example.notes"})"), "Phone disconnected or changed. Reconnect the terminal."},
        {testing::on_test_network(R"({"serial": "192.168.1.65:45173", "package": "org.example.notes", "keepData": "yes"})"), "Invalid keepData value."},
    };
    for (const Case& c : refused) {
        Reply reply = bench_.bridge->post("/api/terminal/uninstall", c.body);
        EXPECT_EQ(reply.status, 400u) << c.body;
        EXPECT_EQ(reply.json().at("error").as_string(), c.error) << c.body;
    }
    Reply missing = bench_.bridge->post("/api/terminal/uninstall",
                                        testing::on_test_network(R"({"serial": "192.168.1.65:45173", "package": "org.example.never"})"));
    EXPECT_EQ(missing.status, 400u);
    EXPECT_NE(std::string(missing.json().at("error").as_string()).find("Failure"), std::string::npos) << missing.body;
}

TEST(TerminalScript, IsOneQuotedWordForTheRemoteShell) {
    EXPECT_EQ(shell_quote("it's"), "'it'\\''s'");
    const std::string script = terminal_script();
    EXPECT_EQ(script.rfind("stty cols 100 rows 30; ", 0), 0u);
    EXPECT_NE(script.find("exec /system/bin/sh -i"), std::string::npos);
}

}  // namespace
}  // namespace calvorinth::bridge
