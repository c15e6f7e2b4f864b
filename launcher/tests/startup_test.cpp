#include "startup.hpp"

#include "bridge_child.hpp"
#include "fake_platform.hpp"
#include "install.hpp"
#include "temp_dir.hpp"
#include "zip_writer.hpp"

#include <gtest/gtest.h>

#include <regex>

namespace calvorinth::launcher {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::Box;
using test::FakePlatform;
using test::slurp;
using test::spit;
using test::TempDir;

const std::string kState = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
const std::string kOrigin = "https://web.example";
const std::string kConnect = "kovane://connect?origin=https%3A%2F%2Fweb.example&state=" + kState;
const std::string kHealthy = R"({"app":"Calvorinth","version":"1.19-rc1","desktop":true})";
const std::string kPortMessage =
    "Port 8766 sedang dipakai penghubung versi lama atau aplikasi lain. Simpan pekerjaan, hentikan penghubung lama, "
    "lalu buka Calvorinth kembali.";

struct Start {
    TempDir dir;
    FakePlatform platform;
    fs::path state = dir.path() / "AppData" / "Kovane";
    fs::path version = state / "versions" / "1.19-rc1";
    Timing timing;

    Start() {
        platform.env["LOCALAPPDATA"] = (dir.path() / "AppData").string();
        platform.env["USERPROFILE"] = (dir.path() / "profile").string();
        platform.executable = dir.path() / "Downloads" / "Calvorinth.exe";
        spit(platform.executable, "MZ");
        platform.package = zipwrite::archive({{"kovane.ico", "icon"}});
        timing.readinessProbes = 5;
        timing.readinessPause = 10ms;
        timing.stopGrace = 2s;
    }

    // Runs as the installed copy, whose folder holds a stand-in bridge.exe.
    void installedWithBridge(const std::string& script) {
        platform.executable = version / "Calvorinth.exe";
        spit(platform.executable, "MZ");
        spit(version / ".complete", "1.19-rc1");
        spit(version / "bridge.exe", "#!/bin/sh\n" + script + "\n");
        fs::permissions(version / "bridge.exe", fs::perms::owner_all);
        // PHONE_ADB points at an existing file: no question.
        spit(dir.path() / "adb.exe", "adb");
        platform.env["PHONE_ADB"] = (dir.path() / "adb.exe").string();
    }

    void trust() { spit(state / "trusted-origins.json", "[\"" + kOrigin + "\"]"); }
    void run(std::vector<std::string> arguments) { runLauncher(platform, arguments, timing); }
    bool eventSeen(const std::string& event) const {
        return std::find(platform.events.begin(), platform.events.end(), event) != platform.events.end();
    }
    std::size_t eventIndex(const std::string& event) const {
        return std::size_t(std::find(platform.events.begin(), platform.events.end(), event) - platform.events.begin());
    }
    std::string onlyBox() const {
        if (platform.boxes.size() != 1) return "boxes: " + std::to_string(platform.boxes.size());
        return std::to_string(platform.boxes[0].flags) + " " + platform.boxes[0].text;
    }
};

TEST(Startup, RefusesBadCommandLinesWithOneErrorBox) {
    struct Case {
        std::vector<std::string> arguments;
        std::string box;
    };
    const Case cases[] = {
        {{"open"}, "16 Argumen Calvorinth tidak dikenal."},
        {{""}, "16 Argumen Calvorinth tidak dikenal."},
        {{"KOVANE://open"}, "16 Argumen Calvorinth tidak dikenal."},
        {{"--Installed"}, "16 Argumen Calvorinth tidak dikenal."},
        {{"kovane://connect?origin=x"}, "16 Parameter tautan tidak valid"},
        {{kConnect, "kovane://nope"}, "16 Aksi Calvorinth tidak dikenal"},
        {{"--installed", "kovane:/x"}, "16 Tautan Calvorinth tidak valid"},
    };
    for (const auto& c : cases) {
        Start s;
        s.run(c.arguments);
        EXPECT_EQ(s.onlyBox(), c.box) << c.arguments[0];
        EXPECT_FALSE(fs::exists(s.state / "versions"));
        EXPECT_TRUE(s.platform.events.empty());
    }
}

TEST(Startup, WithoutLocalAppDataNothingHappens) {
    Start s;
    s.platform.env.erase("LOCALAPPDATA");
    s.run({});
    EXPECT_EQ(s.onlyBox(), "16 LOCALAPPDATA tidak tersedia.");
    EXPECT_FALSE(fs::exists(s.dir.path() / "AppData"));
}

TEST(Startup, AFreshCopyInstallsAndRelaunchesTheInstalledOne) {
    const std::string setupName = "Calvorinth-setup-aHR0cHM6Ly9zZXR1cC5leGFtcGxl-" + kState + ".exe";
    const std::string fromName = "kovane://connect?origin=https%3A%2F%2Fsetup.example&state=" + kState;
    struct Case {
        std::string fileName;
        std::vector<std::string> arguments;
        std::vector<std::string> relaunch;
    };
    const Case cases[] = {
        {"Calvorinth.exe", {}, {"--installed"}},
        {"Calvorinth.exe", {kConnect}, {"--installed", kConnect}},
        {setupName, {}, {"--installed", fromName}},
        {setupName, {kConnect}, {"--installed", kConnect}},
        {setupName, {kConnect, "kovane://open"}, {"--installed", fromName}},
        {"Calvorinth.exe", {kConnect, "kovane://open"}, {"--installed"}},
        {"Calvorinth.exe", {"kovane://open", kConnect}, {"--installed", kConnect}},
    };
    for (const auto& c : cases) {
        Start s;
        s.platform.executable = s.dir.path() / "Downloads" / c.fileName;
        spit(s.platform.executable, "MZ");
        s.run(c.arguments);
        EXPECT_TRUE(s.platform.boxes.empty()) << c.fileName;
        EXPECT_TRUE(fs::exists(s.version / ".complete"));
        ASSERT_EQ(s.platform.detached.size(), 1u);
        EXPECT_EQ(s.platform.detached[0].first, s.version / "Calvorinth.exe");
        EXPECT_EQ(s.platform.detached[0].second, c.relaunch) << c.fileName;
        EXPECT_TRUE(s.platform.events.empty());  // no consent, no lock: that is the installed copy's job
    }
}

TEST(Startup, AFailedInstallationIsShownAndLogged) {
    Start s;
    s.platform.registryFailure = 5;
    s.run({});
    EXPECT_EQ(s.onlyBox(), "16 Pemasangan Calvorinth gagal: Registrasi Calvorinth gagal: 5");
    std::regex line(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} Registrasi Calvorinth gagal: 5\n)");
    EXPECT_TRUE(std::regex_match(slurp(s.state / "launcher.log"), line)) << slurp(s.state / "launcher.log");
    EXPECT_EQ(test::mode(s.state / "launcher.log"), 0600u);
    EXPECT_TRUE(s.platform.detached.empty());
}

TEST(Startup, TheInstalledCopyWithoutFlagCarriesOnInThisProcess) {
    Start s;
    ASSERT_TRUE(install(s.platform, s.platform.executable, s.state).ok());
    s.platform.registry.clear();
    // Windows hands paths over in any letter case.
    fs::path differentCase = s.dir.path() / "AppData" / "KOVANE" / "Versions" / "1.19-RC1" / "calvorinth.EXE";
    s.platform.executable = differentCase;
    s.platform.lockGranted = false;
    s.run({"kovane://open"});
    EXPECT_TRUE(s.platform.detached.empty());
    EXPECT_EQ(s.platform.registry.size(), 4u);  // registration refreshed
    EXPECT_EQ(s.onlyBox(), "48 Calvorinth sedang disiapkan. Coba Buka Calvorinth lagi sebentar.");
}

TEST(Startup, ConsentComesBeforeTheLock) {
    Start s;
    s.run({"--installed", kConnect});
    ASSERT_EQ(s.platform.boxes.size(), 2u);
    EXPECT_EQ(s.platform.boxes[0].flags, 292u);
    EXPECT_EQ(s.platform.boxes[1].flags, 48u);
    EXPECT_EQ(s.platform.boxes[1].text, "Izin website dibatalkan");
    EXPECT_FALSE(fs::exists(s.state / "versions"));  // "--installed": no installation
    EXPECT_TRUE(s.platform.events.empty());
}

TEST(Startup, LockFailures) {
    Start s;
    s.platform.lockCreatable = false;
    s.run({"--installed"});
    EXPECT_EQ(s.onlyBox(), "16 Kunci startup Calvorinth gagal.");

    Start busy;
    busy.platform.lockGranted = false;
    busy.run({"--installed"});
    EXPECT_EQ(busy.onlyBox(), "48 Calvorinth sedang disiapkan. Coba Buka Calvorinth lagi sebentar.");
    EXPECT_EQ(busy.platform.events, (std::vector<std::string>{"lock busy", "lock closed"}));
}

TEST(Startup, ARunningBridgeGetsTheTicketAfterTheLockIsReleased) {
    Start s;
    s.trust();
    s.platform.httpHandler = [&](const HttpRequest&) -> Result<HttpReply> { return HttpReply{200, kHealthy}; };
    s.run({"--installed", kConnect});
    EXPECT_TRUE(s.platform.boxes.empty());
    EXPECT_EQ(s.platform.events, (std::vector<std::string>{"lock acquired", "GET http://127.0.0.1:8766/api/health",
                                                           "lock released", "lock closed"}));
    std::string ticket = slurp(s.state / "tickets" / (kState + ".json"));
    EXPECT_NE(ticket.find(R"(,"origin":"https://web.example"})"), std::string::npos) << ticket;
    EXPECT_EQ(slurp(s.state / "preferred-origin.json"), "\"https://web.example\"");
}

TEST(Startup, AForeignProgramOnThePortStopsTheStartBeforeAdb) {
    Start s;
    s.platform.portTaken = true;
    s.platform.httpHandler = [](const HttpRequest&) -> Result<HttpReply> {
        return HttpReply{200, R"({"app":"Calvorinth","version":"1.18","desktop":true})"};
    };
    s.run({"--installed"});
    EXPECT_EQ(s.onlyBox(), "48 " + kPortMessage);
    EXPECT_TRUE(s.eventSeen("port probe 8766"));
    EXPECT_TRUE(s.eventSeen("lock released"));
}

TEST(Startup, AMissingAdbEndsTheStart) {
    Start s;
    s.run({"--installed"});
    ASSERT_EQ(s.platform.boxes.size(), 2u);
    EXPECT_EQ(s.platform.boxes[0].flags, 292u);
    EXPECT_EQ(s.platform.boxes[1].text, "Unduhan ADB dibatalkan");
    EXPECT_EQ(s.platform.boxes[1].flags, 16u);
    EXPECT_NE(slurp(s.state / "launcher.log").find(" Unduhan ADB dibatalkan\n"), std::string::npos);
}

TEST(Startup, BridgeStartFailures) {
    Start missing;
    missing.installedWithBridge("exit 0");
    fs::remove(missing.version / "bridge.exe");
    missing.run({"--installed"});
    ASSERT_EQ(missing.platform.boxes.size(), 1u);
    EXPECT_EQ(missing.platform.boxes[0].text.rfind("Penghubung gagal dimulai: ", 0), 0u);
    EXPECT_TRUE(missing.eventSeen("lock released"));

    Start dies;
    dies.installedWithBridge("echo broken; exit 1");
    dies.trust();
    dies.run({"--installed", kConnect});
    EXPECT_EQ(dies.platform.boxes.back().text, "Penghubung belum siap. Periksa " + (dies.state / "bridge.log").string());
    EXPECT_EQ(dies.platform.boxes.back().flags, 16u);
    EXPECT_EQ(slurp(dies.state / "bridge.log"), "broken\n");
    EXPECT_NE(slurp(dies.state / "launcher.log").find(" Bridge: exit status 1\n"), std::string::npos);
    EXPECT_FALSE(fs::exists(dies.state / "tickets"));
}

TEST(Startup, AReadyBridgeGetsTheTicketAndTheTray) {
    Start s;
    s.installedWithBridge("exec sleep 30");
    s.trust();
    s.platform.httpHandler = [&](const HttpRequest&) -> Result<HttpReply> {
        if (!s.eventSeen("port probe 8766")) return Failed{"refused"};  // nothing runs before the start
        return HttpReply{200, kHealthy};
    };
    bool ticketBeforeTray = false;
    s.platform.tray = [&](BridgeChild& bridge) {
        ticketBeforeTray = fs::exists(s.state / "tickets" / (kState + ".json"));
        bridge.kill();
        EXPECT_TRUE(bridge.exitSignal().waitFor(10s));
    };
    s.run({"--installed", kConnect});
    EXPECT_TRUE(s.platform.boxes.empty()) << s.onlyBox();
    EXPECT_TRUE(ticketBeforeTray);
    ASSERT_TRUE(s.eventSeen("tray"));
    EXPECT_LT(s.eventIndex("lock released"), s.eventIndex("tray"));
}

TEST(Startup, AFaultIsCaughtLoggedAndShown) {
    Start s;
    s.installedWithBridge("exec sleep 30");
    s.platform.httpHandler = [&](const HttpRequest&) -> Result<HttpReply> {
        if (!s.eventSeen("port probe 8766")) return Failed{"refused"};
        return HttpReply{200, kHealthy};
    };
    s.platform.tray = [](BridgeChild&) { throw std::runtime_error("tray exploded"); };
    s.run({"--installed"});
    EXPECT_EQ(s.onlyBox(), "16 tray exploded");
    EXPECT_NE(slurp(s.state / "launcher.log").find(" tray exploded\n"), std::string::npos);
}

}  // namespace
}  // namespace calvorinth::launcher
