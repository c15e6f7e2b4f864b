#include "health.hpp"

#include "fake_platform.hpp"
#include "temp_dir.hpp"

#include <gtest/gtest.h>

namespace calvorinth::launcher {
namespace {
using test::FakePlatform;
using test::LocalServer;
using test::rawReply;

const std::string kHealthy = R"({"app": "Calvorinth", "version": "1.19-rc1", "desktop": true})";

TEST(ReadHealth, TakesTheThreeMembersWithoutRegardToCase) {
    struct Case {
        std::string body;
        bool decodes;
        bool healthy;
    };
    const Case cases[] = {
        {kHealthy, true, true},
        {R"({"APP":"Calvorinth","Version":"1.19-rc1","DeskTop":true,"extra":[1,2]})", true, true},
        {R"({"app":"Calvorinth","version":"1.19-rc1","desktop":false})", true, false},
        {R"({"app":"Calvorinth","version":"1.18","desktop":true})", true, false},
        {R"({"app":"calvorinth","version":"1.19-rc1","desktop":true})", true, false},
        {R"({"app":"Calvorinth","version":"1.19-rc1"})", true, false},
        {R"({"app":"Calvorinth","version":"1.19-rc1","desktop":"true"})", false, false},
        {R"({"app":7,"version":"1.19-rc1","desktop":true})", false, false},
        {kHealthy + " trailing bytes after the first value", true, true},
        {"  \n" + kHealthy, true, true},
        {R"([1,2])", false, false},
        {R"({"app":"Calvorinth",)", false, false},
        {"", false, false},
        {"null", true, false},
    };
    for (const auto& c : cases) {
        auto reply = readHealth(c.body);
        EXPECT_EQ(reply.has_value(), c.decodes) << c.body;
        bool healthy = reply && reply->app == "Calvorinth" && reply->version == "1.19-rc1" && reply->desktop;
        EXPECT_EQ(healthy, c.healthy) << c.body;
    }
}

TEST(Healthy, ReadsOnlyTheFirst2048BytesOfTheReply) {
    std::string padded = kHealthy + std::string(3000, ' ');                               // ends well within
    std::string ending = std::string(2048 - kHealthy.size(), ' ') + kHealthy;             // ends at byte 2048
    std::string cut = std::string(2049 - kHealthy.size(), ' ') + kHealthy;                // cut by one byte
    std::string longValue = R"({"pad":")" + std::string(2100, 'p') + R"(",)" + kHealthy.substr(1);
    struct Case {
        const char* what;
        std::string reply;
        bool healthy;
    };
    const Case cases[] = {
        {"short", rawReply(200, kHealthy), true},
        {"status is not looked at", rawReply(500, kHealthy), true},
        {"value ends within the limit", rawReply(200, padded), true},
        {"value ends at the limit", rawReply(200, ending), true},
        {"value cut by the limit", rawReply(200, cut), false},
        {"members beyond the limit", rawReply(200, longValue), false},
        {"not JSON", rawReply(200, "<html>"), false},
    };
    for (const auto& c : cases) {
        std::string reply = c.reply;
        LocalServer server([&](const std::string&) { return reply; });
        FakePlatform platform;
        platform.serverPort = server.port();
        EXPECT_EQ(healthy(platform), c.healthy) << c.what;
        ASSERT_EQ(server.requests().size(), 1u);
        EXPECT_EQ(server.requests()[0].rfind("GET /api/health HTTP/1.1\r\n", 0), 0u);
        EXPECT_EQ(platform.events.back(), "GET http://127.0.0.1:8766/api/health");
    }
}

TEST(Healthy, ATransportErrorIsNotHealthy) {
    FakePlatform platform;  // no server: refused
    EXPECT_FALSE(healthy(platform));
}

TEST(SessionToken, ReadsTokenWithoutRegardToCase) {
    test::TempDir dir;
    EXPECT_EQ(readSessionToken(dir.path()), "");
    test::spit(dir.path() / "runtime.json", R"({"pid": 12, "TOKEN": "abc", "version": "1.19-rc1"})");
    EXPECT_EQ(readSessionToken(dir.path()), "abc");
    test::spit(dir.path() / "runtime.json", R"({"pid": 12})");
    EXPECT_EQ(readSessionToken(dir.path()), "");
    test::spit(dir.path() / "runtime.json", "{broken");
    EXPECT_EQ(readSessionToken(dir.path()), "");
}

}  // namespace
}  // namespace calvorinth::launcher
