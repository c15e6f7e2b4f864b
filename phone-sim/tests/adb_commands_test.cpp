// The adb-compatible command, run as a child process: output formats and exit statuses.

#include "sim_fixture.hpp"

#include "png.hpp"

#include <chrono>
#include <csignal>
#include <iterator>
#include <regex>
#include <thread>

using namespace phonesim_test;

namespace {

TEST(AdbHost, DevicesListsConnectedPhonesInAdbColumns) {
    Sim sim;
    Result r = sim.adb({"devices", "-l"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              "List of devices attached\n"
              "192.168.1.70:40001     device product:phonesim model:Old_Phone device:phonesim transport_id:1\n"
              "R58N12ABCDE            unauthorized usb:1-1 transport_id:2\n"
              "\n");
    sim.connect();
    r = sim.adb({"devices"});
    EXPECT_EQ(r.out,
              "List of devices attached\n192.168.1.65:45173\tdevice\n192.168.1.70:40001\tdevice\n"
              "R58N12ABCDE\tunauthorized\n\n");
    r = sim.adb({"devices", "-l"});
    EXPECT_NE(r.out.find("192.168.1.65:45173     device product:testprod model:Test_Phone_7 device:testdev transport_id:3\n"),
              std::string::npos) << r.out;
}

TEST(AdbHost, MdnsServicesAreTabSeparatedWithTrailingBlankLine) {
    Sim sim;
    Result r = sim.adb({"mdns", "services"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              "List of discovered mdns services\n"
              "adb-TEST0001-Ab1Cd2\t_adb-tls-connect._tcp\t192.168.1.65:45173\n"
              "adb-TEST0001-Ab1Cd2\t_adb-tls-pairing._tcp\t192.168.1.65:37099\n"
              "adb-OLD0002-Xy9Zw8\t_adb-tls-connect._tcp\t192.168.1.70:40001\n"
              "\n");
    EXPECT_EQ(sim.adb({"mdns", "check"}).out, "mdns daemon version [Openscreen discovery 0.0.0]\n");
}

TEST(AdbHost, ConnectAlwaysExitsZeroAndSaysWhy) {
    Sim sim;
    struct Case {
        std::string address, out;
    };
    const std::vector<Case> cases = {
        {"192.168.1.65:45173", "connected to 192.168.1.65:45173\n"},
        {"192.168.1.65:45173", "already connected to 192.168.1.65:45173\n"},
        {"192.168.1.9:5555", "failed to connect to '192.168.1.9:5555': Connection refused\n"},
        {"192.168.1.9", "failed to connect to '192.168.1.9:5555': Connection refused\n"},
        {"phone.lan:5555", "failed to resolve host: 'phone.lan': Name or service not known\n"},
    };
    for (const auto& c : cases) {
        Result r = sim.adb({"connect", c.address});
        EXPECT_EQ(r.status, 0) << c.address;
        EXPECT_EQ(r.out, c.out);
    }
    ASSERT_EQ(sim.adb({"disconnect", kPhone}).status, 0);
    ASSERT_EQ(sim.ctl({"set", "global", "connect_timeout_ms", "100"}).status, 0);  // adb waits 10 s
    for (const char* fault : {"refused", "timeout"}) {
        ASSERT_EQ(sim.ctl({"fault", "connect", kPhone, fault}).status, 0);
        Result r = sim.adb({"connect", kPhone});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, std::string("failed to connect to '192.168.1.65:45173': Connection ") +
                             (std::string(fault) == "refused" ? "refused" : "timed out") + "\n");
        EXPECT_EQ(sim.adb({"-s", kPhone, "get-state"}).status, 1);
    }
}

TEST(AdbHost, GetStateNamesTheStateOrFails) {
    Sim sim;
    Result r = sim.adb({"-s", kPhone, "get-state"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "error: device '192.168.1.65:45173' not found\n");
    sim.connect();
    r = sim.adb({"-s", kPhone, "get-state"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "device\n");
    r = sim.adb({"-s", "R58N12ABCDE", "get-state"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("error: device unauthorized.\n", 0), 0u) << r.err;
    r = sim.adb({"get-state"});
    EXPECT_EQ(r.err, "error: more than one device/emulator\n");
    r = sim.adb({"-s", kPhone, "shell", "true"});
    EXPECT_EQ(r.status, 0);
    r = sim.adb({"-s", "192.168.1.99:5555", "shell", "true"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "adb: device '192.168.1.99:5555' not found\n");
}

TEST(AdbHost, PairReadsTheCodeFromStandardInput) {
    Sim sim;
    Result r = sim.adb({"pair", "192.168.1.65:37099"}, "654321\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Enter pairing code: ");
    EXPECT_EQ(r.err, "error: protocol fault (couldn't read status message): Success\n");
    r = sim.adb({"pair", "192.168.1.65:37099"}, "\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "adb: No pairing code provided\n");
    r = sim.adb({"pair", "192.168.1.65:45173"}, "123456\n");  // the connection port is not the pairing port
    EXPECT_EQ(r.status, 1);
    r = sim.adb({"pair", "192.168.1.65:37099"}, "123456\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Enter pairing code: Successfully paired to 192.168.1.65:37099 [guid=adb-TEST0001-Ab1Cd2]\n");
}

// A QR code drawn by an encoder we did not write (ZXing), as a PNG file.
std::string qr_png(Sim& sim, const std::string& text, const std::string& name) {
    const std::string file = sim.path(name + ".png");
    const std::string command = "ZXingWriter -size 300x300 QRCode '" + text + "' '" + file + "' >/dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << "ZXingWriter (zxing-cpp-tools) must be installed";
    return file;
}

TEST(AdbHost, QrPairingAdvertisesTheScannedServiceUntilPaired) {
    Sim sim;
    ASSERT_EQ(sim.ctl({"set", kPhone, "paired", "false"}).status, 0);
    ASSERT_EQ(sim.ctl({"set", "global", "connect_timeout_ms", "100"}).status, 0);  // adb waits 10 s
    EXPECT_EQ(sim.adb({"connect", kPhone}).out, "failed to connect to 192.168.1.65:45173\n");
    const std::string png = qr_png(sim, "WIFI:T:ADB;S:studio-0123456789abcdef;P:a1b2c3d4e5f6a1b2c3d4e5f6;;", "pairing");
    Result scan = sim.ctl({"scan-qr", png, kPhone});
    ASSERT_EQ(scan.status, 0) << scan.err;
    EXPECT_EQ(scan.out, "192.168.1.65:37099\n");
    EXPECT_NE(sim.adb({"mdns", "services"}).out.find("studio-0123456789abcdef\t_adb-tls-pairing._tcp\t192.168.1.65:37099\n"),
              std::string::npos);
    EXPECT_EQ(sim.adb({"pair", "192.168.1.65:37099"}, "wrongpassword\n").status, 1);
    Result r = sim.adb({"pair", "192.168.1.65:37099"}, "a1b2c3d4e5f6a1b2c3d4e5f6\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(sim.adb({"mdns", "services"}).out.find("studio-"), std::string::npos);
    EXPECT_EQ(sim.adb({"connect", kPhone}).out, "connected to 192.168.1.65:45173\n");
}

// The phone reads only what its camera sees: every picture that holds no ADB pairing code
// fails, and nothing is advertised.
TEST(AdbHost, ScanningAPictureWithoutAPairingCodeFails) {
    Sim sim;
    std::ofstream(sim.path("notes.txt")) << "WIFI:T:ADB;S:studio-0123456789abcdef;P:a1b2c3d4e5f6a1b2c3d4e5f6;;";
    std::ofstream(sim.path("blank.svg")) << "<svg xmlns='http://www.w3.org/2000/svg' width='64' height='64'/>";
    std::ofstream(sim.path("broken.png")) << "\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR";
    struct Case {
        std::string image;
        std::string error;
    };
    const Case cases[] = {
        {qr_png(sim, "WIFI:T:WPA;S:x;P:y;;", "wifi"), "not an ADB pairing QR text: WIFI:T:WPA;S:x;P:y;;\n"},
        {sim.path("notes.txt"), "phone-sim-ctl: scan-qr: the image is neither SVG nor PNG\n"},
        {sim.path("blank.svg"), "phone-sim-ctl: scan-qr: no QR code found in the image\n"},
        {sim.path("broken.png"), "phone-sim-ctl: scan-qr: truncated PNG\n"},
        {sim.path("missing.png"), "phone-sim-ctl: scan-qr: cannot read " + sim.path("missing.png") + "\n"},
        {"data:image/svg+xml;base64,***", "phone-sim-ctl: scan-qr: the data: address holds no valid Base64\n"},
    };
    for (const Case& c : cases) {
        Result r = sim.ctl({"scan-qr", c.image, kPhone});
        EXPECT_EQ(r.status, 2) << c.image;
        EXPECT_EQ(r.err, c.error) << c.image;
    }
    EXPECT_EQ(sim.adb({"mdns", "services"}).out.find("studio-"), std::string::npos);
}

// The picture may come as the page's data: address, on the command line or in a file.
TEST(AdbHost, ScanningTheDataAddressOfThePicture) {
    Sim sim;
    const std::string png = qr_png(sim, "WIFI:T:ADB;S:studio-00000000ffffffff;P:00112233445566778899aabb;;", "page");
    std::ifstream in(png, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string address = "data:image/png;base64," + calvorinth::phonesim::base64(bytes);
    std::ofstream(sim.path("address.txt")) << address << "\n";
    for (const std::string& image : {address, sim.path("address.txt")}) {
        Result r = sim.ctl({"scan-qr", image, kPhone});
        EXPECT_EQ(r.status, 0) << r.err;
    }
    const std::string services = sim.adb({"mdns", "services"}).out;
    EXPECT_NE(services.find("studio-00000000ffffffff\t_adb-tls-pairing._tcp\t192.168.1.65:37099\n"), std::string::npos);
    // Scanning the same code twice advertises it once.
    EXPECT_EQ(services.find("studio-00000000ffffffff", services.find("studio-00000000ffffffff") + 1), std::string::npos);
}

// adb pair waits for a handshake from an address where nothing answers before it fails.
TEST(AdbHost, PairingWithNobodyAtTheAddressFailsOnlyAfterTheWait) {
    Sim sim;
    ASSERT_EQ(sim.ctl({"set", "global", "connect_timeout_ms", "700"}).status, 0);
    const auto started = std::chrono::steady_clock::now();
    Result r = sim.adb({"pair", "192.168.1.99:37000"}, "482913\n");
    const auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "error: protocol fault (couldn't read status message): Success\n");
    EXPECT_GE(waited, std::chrono::milliseconds(700));
    // A wrong code at a listening pairing service fails at once.
    const auto again = std::chrono::steady_clock::now();
    EXPECT_EQ(sim.adb({"pair", "192.168.1.65:37099"}, "000000\n").status, 1);
    EXPECT_LT(std::chrono::steady_clock::now() - again, std::chrono::milliseconds(700));
}

TEST(AdbHost, PushRecordsTheFileOrFailsOnStandardOutput) {
    Sim sim;
    sim.connect();
    std::ofstream(sim.path("server.jar")) << std::string(1000, 'x');
    Result r = sim.adb({"-s", kPhone, "push", sim.path("server.jar"), "/data/local/tmp/lumbrook-" CALVORINTH_SCRCPY_VERSION ".jar"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(std::regex_match(r.out, std::regex(".*server\\.jar: 1 file pushed, 0 skipped\\. [0-9.]+ MB/s \\(1000 bytes in [0-9.]+s\\)\n")))
        << r.out;
    auto files = sim.phone_dump(kPhone)["files"].as_object();
    ASSERT_TRUE(files.contains("/data/local/tmp/lumbrook-" CALVORINTH_SCRCPY_VERSION ".jar"));
    EXPECT_EQ(files["/data/local/tmp/lumbrook-" CALVORINTH_SCRCPY_VERSION ".jar"].as_object()["size"].as_int64(), 1000);
    EXPECT_EQ(sim.adb({"-s", kPhone, "shell", "ls", "/data/local/tmp"}).out, "lumbrook-" CALVORINTH_SCRCPY_VERSION ".jar\n");

    r = sim.adb({"-s", kPhone, "push", sim.path("missing.jar"), "/data/local/tmp/"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "adb: error: cannot stat '" + sim.path("missing.jar") + "': No such file or directory\n");
    r = sim.adb({"-s", kPhone, "push", sim.path("server.jar"), "/system/a"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "adb: error: failed to copy '" + sim.path("server.jar") +
                         "' to '/system/a': remote couldn't create file: Read-only file system\n");
}

TEST(AdbHost, ForwardOpensARealLoopbackListener) {
    Sim sim;
    sim.connect();
    Result r = sim.adb({"-s", kPhone, "forward", "tcp:0", "localabstract:scrcpy_00001234"});
    ASSERT_EQ(r.status, 0);
    ASSERT_TRUE(std::regex_match(r.out, std::regex("[0-9]+\n"))) << r.out;
    int port = std::stoi(r.out);
    // No server listens on the abstract socket yet: adb accepts and closes at once.
    int fd = connect_port(port);
    ASSERT_GE(fd, 0);
    char byte;
    EXPECT_EQ(::read(fd, &byte, 1), 0);
    ::close(fd);
    EXPECT_EQ(sim.adb({"forward", "--list"}).out,
              kPhone + " tcp:" + std::to_string(port) + " localabstract:scrcpy_00001234\n");
    r = sim.adb({"-s", kPhone, "forward", "--remove", "tcp:" + std::to_string(port)});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    r = sim.adb({"-s", kPhone, "forward", "--remove", "tcp:" + std::to_string(port)});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "adb: error: listener 'tcp:" + std::to_string(port) + "' not found\n");
    EXPECT_LT(connect_port(port), 0);

    // Disconnecting the phone removes its forwards.
    int second = std::stoi(sim.adb({"-s", kPhone, "forward", "tcp:0", "localabstract:scrcpy_00005678"}).out);
    EXPECT_EQ(sim.adb({"disconnect", kPhone}).out, "disconnected 192.168.1.65:45173\n");
    EXPECT_EQ(sim.adb({"forward", "--list"}).out, "");
    EXPECT_LT(connect_port(second), 0);
}

TEST(AdbHost, ReverseJoinsThePhonePortToThePcPort) {
    Sim sim;
    sim.connect();
    int server = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ::listen(server, 1);
    socklen_t len = sizeof a;
    ::getsockname(server, reinterpret_cast<sockaddr*>(&a), &len);
    int pc_port = ntohs(a.sin_port);

    Result r = sim.adb({"-s", kPhone, "reverse", "tcp:8767", "tcp:" + std::to_string(pc_port)});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "8767\n");
    auto reverses = sim.dump()["reverses"].as_array();
    ASSERT_EQ(reverses.size(), 1u);
    int phone_side = static_cast<int>(reverses[0].as_object()["phone_side_port"].as_int64());

    // What the viewer app would do on the phone: connect to its port 8767.
    int viewer = connect_port(phone_side);
    ASSERT_GE(viewer, 0);
    int host = ::accept(server, nullptr, nullptr);
    ASSERT_GE(host, 0);
    ASSERT_EQ(::write(viewer, "GET", 3), 3);
    char buffer[3];
    ASSERT_TRUE(read_exactly(host, buffer, 3));
    EXPECT_EQ(std::string(buffer, 3), "GET");
    ASSERT_EQ(::write(host, "200", 3), 3);
    ASSERT_TRUE(read_exactly(viewer, buffer, 3));
    EXPECT_EQ(std::string(buffer, 3), "200");
    ::close(viewer);
    ::close(host);
    ::close(server);

    EXPECT_EQ(sim.adb({"-s", kPhone, "reverse", "--remove", "tcp:8767"}).status, 0);
    r = sim.adb({"-s", kPhone, "reverse", "--remove", "tcp:8767"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "adb: error: listener 'tcp:8767' not found\n");
}

TEST(AdbHost, InstallAndUninstallPrintSuccessOrAFailureLine) {
    Sim sim;
    sim.connect();
    const std::string pkg = "app.calvorinth.desktopmirror";
    std::string apk = write_apk(sim.path("Calvorinth.apk"), manifest(pkg));
    Result r = sim.adb({"-s", kPhone, "install", "-r", apk});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Performing Streamed Install\nSuccess\n");
    EXPECT_EQ(sim.adb({"-s", kPhone, "shell", "pm", "list", "packages", pkg}).out, "package:" + pkg + "\n");

    r = sim.adb({"-s", kPhone, "install", apk});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "adb: failed to install " + apk + ": Failure [INSTALL_FAILED_ALREADY_EXISTS: Attempt to re-install " +
                         pkg + " without first uninstalling.]\n\n");

    std::string split = write_apk(sim.path("split.apk"), "<manifest split=\"config.en\"/>");
    r = sim.adb({"-s", kPhone, "install-multiple", "-r", apk, split});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Success\n");
    std::string paths = sim.adb({"-s", kPhone, "shell", "pm", "path", pkg}).out;
    EXPECT_EQ(std::count(paths.begin(), paths.end(), '\n'), 2) << paths;

    std::string junk = sim.path("junk.apk");
    std::ofstream(junk) << "not a zip";
    r = sim.adb({"-s", kPhone, "install", "-r", junk});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Failure [INSTALL_PARSE_FAILED_NOT_APK"), std::string::npos) << r.err;

    ASSERT_EQ(sim.ctl({"fault", "install", "INSTALL_FAILED_UPDATE_INCOMPATIBLE: signatures do not match"}).status, 0);
    r = sim.adb({"-s", kPhone, "install", "-r", apk});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "adb: failed to install " + apk +
                         ": Failure [INSTALL_FAILED_UPDATE_INCOMPATIBLE: signatures do not match]\n\n");
    ASSERT_EQ(sim.ctl({"fault", "install", "off"}).status, 0);

    r = sim.adb({"-s", kPhone, "uninstall", "-k", pkg});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("execute 'adb shell cmd package uninstall -k'.\n"), std::string::npos);
    r = sim.adb({"-s", kPhone, "uninstall", pkg});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Success\n");
    r = sim.adb({"-s", kPhone, "uninstall", pkg});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Failure [DELETE_FAILED_INTERNAL_ERROR]\n");
    EXPECT_EQ(sim.adb({"-s", kPhone, "shell", "pm", "list", "packages", pkg}).out, "");
}

TEST(AdbShell, PhoneToolsAnswerLikeAndroid) {
    Sim sim;
    sim.connect();
    struct Case {
        std::string serial, line;
        int status;
        std::string out, err;
    };
    const std::vector<Case> cases = {
        {kPhone, "wm density -d 0", 0, "Physical density: 440\n", ""},
        {kPhone, "wm density 320 -d 0", 0, "", ""},
        {kPhone, "wm density -d 0", 0, "Physical density: 440\nOverride density: 320\n", ""},
        {kPhone, "wm density 50 -d 0", 255, "", "Error: density must be >= 72\n"},
        {kPhone, "wm density -d 9", 0, "Physical density: -1\n", ""},
        {kPhone, "wm size -d 0", 0, "Physical size: 1080x2400\n", ""},
        {kPhone, "wm size 1280x720 -d 0", 0, "", ""},
        {kPhone, "wm size -d 0", 0, "Physical size: 1080x2400\nOverride size: 1280x720\n", ""},
        {kPhone, "wm size -d 0 reset", 0, "", ""},
        {kPhone, "wm size", 0, "Physical size: 1080x2400\n", ""},
        {kPhone, "wm size 1280x -d 0", 255, "", "Error: bad size 1280x\n"},
        {kPhone, "wm size -d 9", 0, "Physical size: -1x-1\n", ""},
        {kPhone, "wm user-rotation -d 0", 0, "free\n", ""},
        {kPhone, "wm user-rotation -d 0 lock 0", 0, "", ""},
        {kPhone, "wm user-rotation -d 0", 0, "lock 0\n", ""},
        {kPhone, "wm user-rotation -d 9", 255, "", "Error: check logcat for more details.\n"},
        {kPhone, "wm user-rotation -d 0 spin", 255, "", "Error: argument needs to be either -d, free or lock.\n"},
        {kPhone, "wm get-ignore-orientation-request -d 0", 0, "ignoreOrientationRequest false for displayId=0\n", ""},
        {kPhone, "wm set-ignore-orientation-request -d 0 true", 0, "", ""},
        {kPhone, "wm get-ignore-orientation-request -d 0", 0, "ignoreOrientationRequest true for displayId=0\n", ""},
        {kPhone, "wm get-ignore-orientation-request -d 7", 0, "ignoreOrientationRequest false for displayId=7\n", ""},
        {kPhone, "wm set-ignore-orientation-request -d 0 maybe", 255, "", "Error: expecting true, 1, false, 0, but we get maybe\n"},
        {kPhone, "am kill --user current org.example.maps", 0, "", ""},
        {kPhone, "am start -n org.example.maps/.MainActivity --es k v", 0,
         "Starting: Intent { cmp=org.example.maps/.MainActivity (has extras) }\n", ""},
        {kPhone, "am start -n org.example.none/.MainActivity", 1, "Starting: Intent { cmp=org.example.none/.MainActivity }\n",
         "Error type 3\nError: Activity class {org.example.none/org.example.none.MainActivity} does not exist.\n"},
        {kOldPhone, "am start -n org.example.none/.MainActivity", 0,
         "Starting: Intent { cmp=org.example.none/.MainActivity }\n",
         "Error type 3\nError: Activity class {org.example.none/org.example.none.MainActivity} does not exist.\n"},
        {kPhone, "pm path org.example.none", 1, "", ""},
        {kPhone, "pm list packages org.example.l", 0, "package:org.example.longname\n", ""},
        {kPhone, "pm list packages nothing.like.this", 0, "", ""},
        {kPhone, "stty -F /dev/pts/99 cols 80 rows 20", 1, "", "stty: /dev/pts/99: No such file or directory\n"},
        {kPhone, "getprop ro.build.version.release", 0, "14\n", ""},
        {kPhone, "frobnicate", 127, "", "/system/bin/sh: frobnicate: inaccessible or not found\n"},
        {kPhone, "echo a b; exit 42", 42, "a b\n", ""},
    };
    for (const auto& c : cases) {
        Result r = sim.adb({"-s", c.serial, "shell", c.line});
        EXPECT_EQ(r.status, c.status) << c.line;
        EXPECT_EQ(r.out, c.out) << c.line;
        EXPECT_EQ(r.err, c.err) << c.line;
    }
}

TEST(AdbShell, BatteryDumpFollowsTheAndroidVersion) {
    Sim sim;
    sim.connect();
    Result modern = sim.adb({"-s", kPhone, "shell", "dumpsys", "battery"});
    EXPECT_EQ(modern.status, 0);
    EXPECT_EQ(modern.out.rfind("Current Battery Service state:\n  AC powered: false\n", 0), 0u);
    EXPECT_NE(modern.out.find("\n  status: 5\n"), std::string::npos);
    EXPECT_NE(modern.out.find("\n  level: 50\n  scale: 200\n"), std::string::npos);
    EXPECT_NE(modern.out.find("  Dock powered: false\n"), std::string::npos);
    EXPECT_NE(modern.out.find("  Charging policy: 1\n"), std::string::npos);
    Result old = sim.adb({"-s", kOldPhone, "shell", "dumpsys battery"});
    EXPECT_EQ(old.out.find("Dock powered"), std::string::npos);
    EXPECT_EQ(old.out.find("Charging state"), std::string::npos);
    EXPECT_NE(old.out.find("\n  level: 15\n"), std::string::npos);
    ASSERT_EQ(sim.ctl({"set", kPhone, "battery.level", "7"}).status, 0);
    EXPECT_NE(sim.adb({"-s", kPhone, "shell", "dumpsys battery"}).out.find("\n  level: 7\n"), std::string::npos);
}

TEST(AdbShell, AmStartPutsTheAppOnTopOfTheMainDisplay) {
    Sim sim;
    sim.connect();
    std::string dump = sim.adb({"-s", kPhone, "shell", "dumpsys", "activity", "activities"}).out;
    EXPECT_EQ(dump.rfind("ACTIVITY MANAGER ACTIVITIES (dumpsys activity activities)\nDisplay #0 (activities from top to bottom):\n", 0), 0u);
    EXPECT_NE(dump.find("type=home"), std::string::npos);
    ASSERT_EQ(sim.adb({"-s", kPhone, "shell", "am start -n org.example.maps/.MainActivity --es session 'tok'"}).status, 0);
    dump = sim.adb({"-s", kPhone, "shell", "dumpsys", "activity", "activities"}).out;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(dump, m, std::regex("Display #0 \\(activities from top to bottom\\):\n  \\* Task\\{[0-9a-f]+ #[0-9]+ type=standard A=[0-9]+:org\\.example\\.maps U=0 visible=true")))
        << dump;
    EXPECT_NE(dump.find("    Resumed: ActivityRecord{"), std::string::npos);
    auto intents = sim.phone_dump(kPhone)["intents"].as_array();
    ASSERT_EQ(intents.size(), 1u);
    EXPECT_EQ(intents[0].as_object()["extras"].as_object()["session"].as_string(), "tok");
}

// No command and no terminal: the shell runs a script from standard input, as adb's raw
// shell does, with no prompt and nothing echoed; its status is the last command's.
TEST(AdbShell, ScriptOnStandardInputWithoutATerminal) {
    Sim sim;
    sim.connect();
    Result r = sim.adb({"-s", kPhone, "shell"}, "am start -n org.example.maps/.MainActivity --es session 'secret-tok'\necho done\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.find("secret-tok"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("$ "), std::string::npos) << "no prompt: " << r.out;
    EXPECT_EQ(r.out.substr(r.out.size() - 5), "done\n");
    auto intents = sim.phone_dump(kPhone)["intents"].as_array();
    ASSERT_EQ(intents.size(), 1u);
    EXPECT_EQ(intents[0].as_object()["extras"].as_object()["session"].as_string(), "secret-tok");

    EXPECT_EQ(sim.adb({"-s", kPhone, "shell", "-T"}, "true\nfalse\n").status, 1);
    EXPECT_EQ(sim.adb({"-s", kPhone, "shell"}, "").status, 0);
    std::signal(SIGPIPE, SIG_IGN);  // adb stops reading at its limit
    Result huge = sim.adb({"-s", kPhone, "shell"}, std::string(2 << 20, '#'));
    EXPECT_EQ(huge.status, 1);
    EXPECT_EQ(huge.err, "adb: standard input too large for the phone's shell\n");
}

TEST(AdbShell, IconProgramPrintsPngIconsOrTheirErrors) {
    Sim sim;
    sim.connect();
    sim.adb({"connect", kOldPhone});
    std::ofstream(sim.path("x.jar")) << "jar";
    const std::string cp = "CLASSPATH=/data/local/tmp/phone-icons-v3.jar:/data/local/tmp/lumbrook-" CALVORINTH_SCRCPY_VERSION ".jar";
    Result missing = sim.adb({"-s", kPhone, "shell", cp, "app_process", "/", "PhoneIcons", "org.example.maps"});
    EXPECT_EQ(missing.status, 134);
    EXPECT_NE(missing.err.find("ClassNotFoundException: Didn't find class \"PhoneIcons\""), std::string::npos);
    for (const auto& serial : {kPhone, kOldPhone})
        for (const char* remote : {"/data/local/tmp/phone-icons-v3.jar", "/data/local/tmp/lumbrook-" CALVORINTH_SCRCPY_VERSION ".jar"})
            ASSERT_EQ(sim.adb({"-s", serial, "push", sim.path("x.jar"), remote}).status, 0);

    Result r = sim.adb({"-s", kPhone, "shell", cp, "app_process", "/", "PhoneIcons", "org.example.maps",
                        "org.example.iconless", "org.example.none", "not-a-package"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> lines;
    for (std::size_t at = 0, end; at < r.out.size(); at = end + 1) {
        end = r.out.find('\n', at);
        lines.push_back(r.out.substr(at, end - at));
    }
    ASSERT_EQ(lines.size(), 3u) << r.out;
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[0], m, std::regex("PHONE_ICON\torg\\.example\\.maps\t([A-Za-z0-9+/]+=*)")));
    // The Base64 is a real PNG of 96x96 pixels.
    std::string b64 = m[1].str(), png;
    auto value = [](char c) { return static_cast<int>(std::string("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/").find(c)); };
    for (std::size_t i = 0; i + 3 < b64.size(); i += 4) {
        int v = value(b64[i]) << 18 | value(b64[i + 1]) << 12 | (b64[i + 2] == '=' ? 0 : value(b64[i + 2]) << 6) |
                (b64[i + 3] == '=' ? 0 : value(b64[i + 3]));
        png.push_back(static_cast<char>(v >> 16));
        if (b64[i + 2] != '=') png.push_back(static_cast<char>(v >> 8 & 0xff));
        if (b64[i + 3] != '=') png.push_back(static_cast<char>(v & 0xff));
    }
    ASSERT_GT(png.size(), 33u);
    EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    EXPECT_EQ(png.substr(12, 4), "IHDR");
    EXPECT_EQ(png.substr(16, 8), std::string("\0\0\0\x60\0\0\0\x60", 8));
    EXPECT_EQ(lines[1], "PHONE_ICON_ERROR\torg.example.iconless\tIllegalStateException: No application icon");
    EXPECT_EQ(lines[2], "PHONE_ICON_ERROR\torg.example.none\tNameNotFoundException: org.example.none");

    r = sim.adb({"-s", kOldPhone, "shell", cp, "app_process", "/", "PhoneIcons", "org.example.notes"});
    EXPECT_EQ(r.out, "PHONE_ICON_ERROR\torg.example.notes\tIllegalStateException: Use installed APK resources on Android 11\n");
    std::string path = sim.adb({"-s", kOldPhone, "shell", "pm", "path", "org.example.notes"}).out;
    ASSERT_EQ(path.rfind("package:/data/app/", 0), 0u) << path;
    path = path.substr(8, path.size() - 9);
    r = sim.adb({"-s", kOldPhone, "shell", cp, "app_process", "/", "PhoneIcons", "--apk", "org.example.notes", path});
    EXPECT_EQ(r.out.rfind("PHONE_ICON\torg.example.notes\tiVBORw0KGgo", 0), 0u) << r.out;
}

TEST(AdbFaults, HangingCommandRunsUntilAdbIsKilled) {
    Sim sim;
    sim.connect();
    ASSERT_EQ(sim.ctl({"fault", "command", "shell dumpsys battery", "hang", "times=1"}).status, 0);
    pid_t pid = sim.spawn({"-s", kPhone, "shell", "dumpsys", "battery"}, sim.path("hang.log"));
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, WNOHANG), 0) << "the command should still hang";
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    // Used up: the next one answers.
    Result r = sim.adb({"-s", kPhone, "shell", "dumpsys", "battery"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("level: 50"), std::string::npos);
}

TEST(AdbDaemon, CommandLogAndKillServer) {
    Sim sim;
    sim.connect();
    sim.adb({"-s", kPhone, "shell", "wm", "density", "-d", "0"});
    auto commands = sim.dump()["commands"].as_array();
    ASSERT_GE(commands.size(), 2u);
    auto last = commands.back().as_object();  // phone-sim-ctl requests are not logged
    auto args = last["args"].as_array();
    ASSERT_EQ(args.size(), 7u);
    EXPECT_EQ(args[2].as_string(), "shell");
    EXPECT_EQ(last["exit"].as_int64(), 0);
    EXPECT_TRUE(std::filesystem::exists(sim.path("daemon.sock")));
    EXPECT_EQ(sim.adb({"kill-server"}).status, 0);
    EXPECT_FALSE(std::filesystem::exists(sim.path("daemon.sock")));
    // The next command starts a fresh daemon: the phone is no longer connected.
    EXPECT_EQ(sim.adb({"-s", kPhone, "get-state"}).status, 1);
}

TEST(AdbDaemon, EndsWhenItsStateFolderDisappears) {
    Sim sim;
    ASSERT_EQ(sim.adb({"devices"}).status, 0);
    int pid = 0;
    std::ifstream(sim.path("daemon.pid")) >> pid;
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::kill(pid, 0), 0);
    std::filesystem::remove_all(sim.home());
    bool gone = false;
    for (int i = 0; i < 100 && !gone; ++i) {
        std::string stat;
        std::getline(std::ifstream("/proc/" + std::to_string(pid) + "/stat"), stat);
        auto close = stat.rfind(')');
        gone = stat.empty() || (close != std::string::npos && stat.substr(close + 2, 1) == "Z");
        if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(gone) << "the daemon checks its folder twice a second";
}

TEST(AdbDaemon, ABrokenScenarioIsReportedByTheFirstCommand) {
    const std::pair<const char*, const char*> cases[] = {
        {R"({"phones": [{"model": "no address"}]})", "every phone needs an \"address\""},
        {R"({"faults": {"sockets": {"video": {"action": "melt"}}}})", "socket fault action: drop, reset or stall"},
        {R"({"faults": {"sockets": {"screen": {"action": "drop"}}}})", "socket faults: video, audio or control, not screen"},
        {R"({"faults": {"tools": [{"tool": "wm", "match": "size", "mode": "cut"}]}})",
         "tool fault mode: fail or garble (and cut for dumpsys)"},
        {R"({"faults": {"handshake": {"byte": 300}}})", "handshake: byte 0-255, delays >= 0, meta_cut >= -1"},
        {R"({"offline_ms": -1})", "connect_timeout_ms, offline_ms and reconnect_ms: 0-600000"},
        {R"({"reconnect_ms": 600001})", "connect_timeout_ms, offline_ms and reconnect_ms: 0-600000"},
    };
    for (const auto& [scenario, message] : cases) {
        Sim sim(scenario);
        Result r = sim.adb({"devices"});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(std::string("adb: phone-sim: ") + message), std::string::npos) << r.err;
    }
}

TEST(PhoneSimCtl, RefusesWhatItCannotApply) {
    Sim sim;
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    const std::vector<Case> cases = {
        {{"set", "192.168.9.9:1", "battery.level", "5"}, "no simulated phone 192.168.9.9:1\n"},
        {{"set", kPhone, "battery.level", "\"high\""}, "\"level\" must be an integer\n"},
        {{"set", kPhone, "address", "\"10.0.0.1:5\""}, "the address cannot change\n"},
        {{"fault", "socket", "video", "melt", "3"}, "phone-sim-ctl: socket fault action: drop, reset or stall\n"},
        {{"fault", "socket", "audio", "drop", "-1"}, "not a number: -1\n"},
        {{"fault", "handshake", "byte=x"}, "not a number: x\n"},
        {{"fault", "dump", "activity", "cut=many"}, "not a number: many\n"},
        {{"fault", "wm", "size", "cut=3"}, "phone-sim-ctl: tool fault mode: fail or garble (and cut for dumpsys)\n"},
        {{"set", "global", "offline_ms", "-5"}, "offline_ms: 0-600000 milliseconds\n"},
        {{"set", "global", "reconnect_ms", "\"soon\""}, "reconnect_ms: 0-600000 milliseconds\n"},
        {{"lose", kPhone}, "phone 192.168.1.65:45173 is not connected\n"},
    };
    for (const auto& c : cases) {
        Result r = sim.ctl(c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, c.message);
    }
    EXPECT_NE(sim.ctl({}).err.find("usage: phone-sim-ctl COMMAND"), std::string::npos);
    // A refused change leaves the phone as it was.
    EXPECT_NE(sim.adb({"-s", kOldPhone, "shell", "dumpsys battery"}).out.find("\n  level: 15\n"), std::string::npos);
}

}  // namespace
