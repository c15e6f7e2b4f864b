#include "desktop_link.hpp"

#include "common/json.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace calvorinth::bridge {
namespace {
namespace fs = std::filesystem;

const std::string kState = std::string(64, 'a').replace(0, 8, "0123abcd");
const std::string kOrigin = "https://site.example";

class DesktopLinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("desktop-link-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                            "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "tickets");
        now_ = std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000));
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path ticket(const std::string& state = kState) const { return dir_ / "tickets" / (state + ".json"); }
    void write_ticket(const std::string& text, const std::string& state = kState) const {
        std::ofstream(ticket(state), std::ios::binary) << text;
    }
    void write_ticket_aged(double age_seconds, const std::string& origin = kOrigin) const {
        json::object t{{"origin", origin}, {"created", 1'800'000'000.0 - age_seconds}};
        write_ticket(to_json_text(t));
    }
    bool consume(const std::string& state = kState, const std::string& origin = kOrigin) const {
        return DesktopLink(dir_).consume(state, origin, now_);
    }

    fs::path dir_;
    std::chrono::system_clock::time_point now_;
};

TEST_F(DesktopLinkTest, AgeWindow) {
    struct {
        double age;
        bool consumed;
    } cases[] = {{-11, false}, {-10, true}, {0, true}, {180, true}, {181, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.age);
        write_ticket_aged(c.age);
        EXPECT_EQ(consume(), c.consumed);
        // A ticket that was not consumed stays where it was; a consumed one is gone.
        EXPECT_EQ(fs::exists(ticket()), !c.consumed);
        EXPECT_FALSE(fs::exists(dir_ / "tickets" / (kState + ".used")));
        fs::remove(ticket());
    }
}

TEST_F(DesktopLinkTest, SingleUse) {
    write_ticket_aged(5);
    EXPECT_TRUE(consume());
    EXPECT_FALSE(consume());
}

TEST_F(DesktopLinkTest, CreatedAsStringOrNumber) {
    write_ticket(R"({"origin": "https://site.example", "created": "1799999990.5"})");
    EXPECT_TRUE(consume());
    write_ticket(R"({"origin": "https://site.example", "created": 1799999990})");
    EXPECT_TRUE(consume());
    write_ticket(R"({"origin": "https://site.example", "created": "soon"})");
    EXPECT_FALSE(consume());
    write_ticket(R"({"origin": "https://site.example", "created": true})");
    EXPECT_FALSE(consume());
}

TEST_F(DesktopLinkTest, RefusalsLeaveTheTicket) {
    struct {
        const char* name;
        std::string contents;
        std::string state;
        std::string origin;
    } cases[] = {
        {"origin mismatch", R"({"origin": "https://other.example", "created": 1799999999})", kState, kOrigin},
        {"missing origin", R"({"created": 1799999999})", kState, kOrigin},
        {"missing created", R"({"origin": "https://site.example"})", kState, kOrigin},
        {"not json", "{", kState, kOrigin},
        {"not an object", "[1, 2]", kState, kOrigin},
        {"upper-case state", R"({"origin": "https://site.example", "created": 1799999999})",
         std::string(64, 'A'), kOrigin},
        {"short state", R"({"origin": "https://site.example", "created": 1799999999})", std::string(63, 'a'), kOrigin},
        {"origin with path", R"({"origin": "https://site.example/", "created": 1799999999})", kState,
         "https://site.example/"},
        {"origin with space", R"({"origin": "https://site.example ", "created": 1799999999})", kState,
         "https://site.example "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_ticket(c.contents, c.state);
        EXPECT_FALSE(consume(c.state, c.origin));
        EXPECT_TRUE(fs::exists(ticket(c.state)));
        fs::remove(ticket(c.state));
    }
}

TEST_F(DesktopLinkTest, SizeLimit) {
    const std::string base = R"({"origin": "https://site.example", "created": 1799999999, "pad": ")";
    std::string exact = base + std::string(2048 - base.size() - 2, 'x') + "\"}";
    ASSERT_EQ(exact.size(), 2048u);
    write_ticket(exact);
    EXPECT_TRUE(consume());
    std::string over = base + std::string(2049 - base.size() - 2, 'x') + "\"}";
    ASSERT_EQ(over.size(), 2049u);
    write_ticket(over);
    EXPECT_FALSE(consume());
}

TEST_F(DesktopLinkTest, NoLauncherModeNeverConsumes) {
    write_ticket_aged(1);
    EXPECT_FALSE(DesktopLink(std::nullopt).consume(kState, kOrigin, now_));
    EXPECT_TRUE(fs::exists(ticket()));
}

}  // namespace
}  // namespace calvorinth::bridge
