#include "bridge_child.hpp"

#include "fake_platform.hpp"
#include "temp_dir.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace calvorinth::launcher {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::FakePlatform;
using test::slurp;
using test::spit;
using test::TempDir;

const std::string kHealthy = R"({"app":"Calvorinth","version":"1.19-rc1","desktop":true})";

// A package folder whose bridge.exe is a shell script standing in for the bridge.
struct Bridge {
    TempDir dir;
    fs::path package = dir.path() / "package";
    fs::path state = dir.path() / "state";
    fs::path logFile = state / "launcher.log";
    FakePlatform platform;
    std::unique_ptr<Log> log;
    Timing timing;

    explicit Bridge(const std::string& script) {
        spit(package / "bridge.exe", "#!/bin/sh\n" + script + "\n");
        fs::permissions(package / "bridge.exe", fs::perms::owner_all);
        fs::create_directories(state);
        log = std::make_unique<Log>(std::move(platform.openAppend(logFile).value()));
        timing.readinessPause = 20ms;
        timing.stopGrace = 500ms;
    }
    std::unique_ptr<BridgeChild> start() { return startBridge(bridgeCommand(package, state, "/opt/adb.exe"), *log); }
    int probes() const {
        return int(std::count(platform.events.begin(), platform.events.end(), "GET http://127.0.0.1:8766/api/health"));
    }
};

TEST(BridgeCommand, StartsHiddenInThePackageWithLauncherModeEnvironment) {
    ::setenv("KOVANE_STATE_DIR", "/somewhere/else", 1);
    Bridge b("pwd > \"$KOVANE_STATE_DIR/cwd.txt\"; env > \"$KOVANE_STATE_DIR/env.txt\"; echo to-out; echo to-err >&2");
    spit(b.state / "bridge.log", "earlier\n");
    auto child = b.start();
    ASSERT_TRUE(child->exitSignal().waitFor(10s));
    ::unsetenv("KOVANE_STATE_DIR");

    std::string env = slurp(b.state / "env.txt");
    EXPECT_NE(env.find("PHONE_ADB=/opt/adb.exe\n"), std::string::npos);
    EXPECT_NE(env.find("KOVANE_DESKTOP=1\n"), std::string::npos);
    EXPECT_NE(env.find("KOVANE_NO_BROWSER=1\n"), std::string::npos);
    EXPECT_NE(env.find("KOVANE_STATE_DIR=" + b.state.string() + "\n"), std::string::npos);
    std::size_t count = 0;
    for (std::size_t at = env.find("KOVANE_STATE_DIR="); at != std::string::npos; at = env.find("KOVANE_STATE_DIR=", at + 1)) {
        ++count;
    }
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(slurp(b.state / "cwd.txt"), b.package.string() + "\n");
    EXPECT_EQ(slurp(b.state / "bridge.log"), "earlier\nto-out\nto-err\n");
}

TEST(WaitReady, StopsAtOnceWhenTheBridgeEnds) {
    struct Case {
        const char* script;
        bool logged;
    };
    for (const Case& c : {Case{"exit 0", false}, Case{"exit 3", true}}) {
        Bridge b(c.script);
        auto child = b.start();
        ASSERT_TRUE(child->exitSignal().waitFor(10s));
        EXPECT_FALSE(waitReady(b.platform, *child, b.timing));
        EXPECT_EQ(b.probes(), 1) << c.script;
        b.log->close();
        std::string log = slurp(b.logFile);
        if (c.logged) {
            EXPECT_NE(log.find(" Bridge: exit status 3\n"), std::string::npos) << log;
        } else {
            EXPECT_EQ(log, "");
        }
    }
}

TEST(WaitReady, ProbesUntilHealthyOrGivesUpAfterTheLastAttempt) {
    Bridge b("exec sleep 30");
    int calls = 0;
    b.platform.httpHandler = [&](const HttpRequest&) -> Result<HttpReply> {
        if (++calls < 3) return Failed{"refused"};
        return HttpReply{200, kHealthy};
    };
    auto child = b.start();
    EXPECT_TRUE(waitReady(b.platform, *child, b.timing));
    EXPECT_EQ(b.probes(), 3);

    b.platform.events.clear();
    b.platform.httpHandler = [](const HttpRequest&) { return Result<HttpReply>(HttpReply{200, "{}"}); };
    b.timing.readinessProbes = 5;
    EXPECT_FALSE(waitReady(b.platform, *child, b.timing));
    EXPECT_EQ(b.probes(), 5);
    child->kill();
    EXPECT_TRUE(child->exitSignal().waitFor(10s));
}

TEST(StopBridge, AsksWithTheTokenAndWaitsForTheExit) {
    Bridge b("while [ ! -e \"$KOVANE_STATE_DIR/stop\" ]; do sleep 0.02; done; exit 0");
    spit(b.state / "runtime.json", R"({"pid":1,"token":"secret-token","version":"1.19-rc1"})");
    HttpRequest seen;
    b.platform.httpHandler = [&](const HttpRequest& request) -> Result<HttpReply> {
        seen = request;
        spit(b.state / "stop", "");
        return HttpReply{200, R"({"stopping":true})"};
    };
    auto child = b.start();
    b.timing.stopGrace = 20s;  // must not be needed
    auto started = std::chrono::steady_clock::now();
    stopBridge(b.platform, b.state, *child, b.timing);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    EXPECT_TRUE(child->exitSignal().raised());
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.url, "http://127.0.0.1:8766/api/desktop-stop");
    EXPECT_EQ(seen.body, "{}");
    EXPECT_EQ(seen.timeout, 2000ms);
    using Header = std::pair<std::string, std::string>;
    EXPECT_EQ(seen.headers, (std::vector<Header>{{"X-Session", "secret-token"}, {"Content-Type", "application/json"}}));
}

TEST(StopBridge, KillsABridgeThatIgnoresTheRequestAfterTheGracePeriod) {
    Bridge b("trap '' TERM; exec sleep 30");
    auto child = b.start();
    stopBridge(b.platform, b.state, *child, b.timing);  // refused request, empty token
    EXPECT_TRUE(child->exitSignal().raised());
    ASSERT_EQ(b.platform.events.size(), 1u);
    EXPECT_EQ(b.platform.events[0], "POST http://127.0.0.1:8766/api/desktop-stop");
    b.log->close();
    EXPECT_NE(slurp(b.logFile).find(" Bridge: exit status 137\n"), std::string::npos);
}

TEST(StartBridge, AMissingProgramCannotStart) {
    Bridge b("exit 0");
    fs::remove(b.package / "bridge.exe");
    EXPECT_THROW(b.start(), std::system_error);
}

}  // namespace
}  // namespace calvorinth::launcher
