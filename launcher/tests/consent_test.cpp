#include "consent.hpp"

#include "fake_platform.hpp"
#include "temp_dir.hpp"

#include <gtest/gtest.h>

namespace calvorinth::launcher {
namespace {
namespace fs = std::filesystem;
using test::FakePlatform;
using test::slurp;
using test::spit;
using test::TempDir;

const std::string kState = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
const std::string kQuestion =
    "Izinkan website berikut mengendalikan aplikasi HP melalui Calvorinth?\n\nhttps://new.example\n\n"
    "Izinkan hanya website Calvorinth milik Anda. Tidak perlu menyalin kode. Izin website disimpan pada PC ini.";

TEST(WriteJSON, WritesCompactSortedJSONThroughATemporaryFile) {
    TempDir dir;
    fs::path file = dir.path() / "new" / "deeper" / "value.json";
    json::object value;
    value["zeta"] = 1;
    value["alpha"] = json::array{"x", "y"};
    ASSERT_FALSE(writeJSON(file, value));
    EXPECT_EQ(slurp(file), R"({"alpha":["x","y"],"zeta":1})");
    EXPECT_EQ(test::names(file.parent_path()), std::vector<std::string>{"value.json"});  // no temporary left
    EXPECT_EQ(test::mode(file), 0600u);
    EXPECT_EQ(test::mode(file.parent_path()), 0700u);

    ASSERT_FALSE(writeJSON(file, json::string("replaced")));
    EXPECT_EQ(slurp(file), "\"replaced\"");
}

// Each writer has a temporary file of its own: a leftover or another writer's ".tmp" file is
// neither used nor in the way.
TEST(WriteJSON, UsesATemporaryFileOfItsOwn) {
    TempDir dir;
    fs::path file = dir.path() / "value.json";
    fs::create_directories(file.string() + ".tmp");
    ASSERT_FALSE(writeJSON(file, json::string("new")));
    EXPECT_EQ(slurp(file), "\"new\"");
    EXPECT_EQ(test::names(dir.path()), (std::vector<std::string>{"value.json", "value.json.tmp"}));
}

TEST(WriteJSON, AFailedRenameLeavesTheTargetAndNoTemporaryFile) {
    TempDir dir;
    fs::path file = dir.path() / "value.json";
    spit(file / "inside", "old");  // a folder in the way: the rename cannot replace it
    EXPECT_TRUE(writeJSON(file, json::string("new")));
    EXPECT_EQ(slurp(file / "inside"), "old");
    EXPECT_EQ(test::names(dir.path()), std::vector<std::string>{"value.json"});
}

TEST(Approve, AsksOnceForANewWebsiteAndRemembersIt) {
    TempDir dir;
    FakePlatform platform;
    Log log;
    spit(dir.path() / "trusted-origins.json", R"(["https://old.example",7])");
    platform.answers = {6};
    ASSERT_FALSE(approve(platform, log, dir.path(), {"https://new.example", kState}));
    ASSERT_EQ(platform.boxes.size(), 1u);
    EXPECT_EQ(platform.boxes[0].text, kQuestion);
    EXPECT_EQ(platform.boxes[0].flags, 292u);
    // A member that was not a string comes back as an empty string.
    EXPECT_EQ(slurp(dir.path() / "trusted-origins.json"), R"(["https://old.example","","https://new.example"])");
    EXPECT_EQ(slurp(dir.path() / "preferred-origin.json"), R"("https://new.example")");

    // Trusted now: no question, and the preferred website follows it again.
    spit(dir.path() / "preferred-origin.json", R"("https://old.example")");
    ASSERT_FALSE(approve(platform, log, dir.path(), {"https://new.example", kState}));
    EXPECT_EQ(platform.boxes.size(), 1u);
    EXPECT_EQ(slurp(dir.path() / "preferred-origin.json"), R"("https://new.example")");
}

TEST(Approve, AnyAnswerButYesRefusesAndStoresNothing) {
    for (int answer : {7, 2, 1}) {
        TempDir dir;
        FakePlatform platform;
        Log log;
        platform.answers = {answer};
        Error error = approve(platform, log, dir.path(), {"https://new.example", kState});
        EXPECT_EQ(error, "Izin website dibatalkan") << answer;
        EXPECT_FALSE(fs::exists(dir.path() / "trusted-origins.json"));
        EXPECT_FALSE(fs::exists(dir.path() / "preferred-origin.json"));
    }
}

TEST(Approve, ACorruptListCountsAsEmptyAndIsRewrittenWithTheNewOrigin) {
    TempDir dir;
    FakePlatform platform;
    Log log;
    spit(dir.path() / "trusted-origins.json", R"({"https://new.example":true})");
    platform.answers = {6};
    ASSERT_FALSE(approve(platform, log, dir.path(), {"https://new.example", kState}));
    EXPECT_EQ(platform.boxes.size(), 1u);
    EXPECT_EQ(slurp(dir.path() / "trusted-origins.json"), R"(["https://new.example"])");
}

// Two launchers asking at once for two new websites: the one answered last re-reads the list
// before writing, so the other approval is not lost.
TEST(Approve, KeepsAnApprovalGivenWhileTheQuestionWasOpen) {
    struct OtherLauncherMeanwhile : FakePlatform {
        fs::path trustedFile;
        int box(std::string_view text, unsigned flags) override {
            spit(trustedFile, R"(["https://old.example","https://other.example"])");
            return FakePlatform::box(text, flags);
        }
    };
    TempDir dir;
    OtherLauncherMeanwhile platform;
    platform.trustedFile = dir.path() / "trusted-origins.json";
    Log log;
    spit(platform.trustedFile, R"(["https://old.example"])");
    platform.answers = {6};
    ASSERT_FALSE(approve(platform, log, dir.path(), {"https://new.example", kState}));
    EXPECT_EQ(slurp(platform.trustedFile), R"(["https://old.example","https://other.example","https://new.example"])");

    // The other launcher approved this very website meanwhile: it is listed once.
    TempDir again;
    platform.trustedFile = again.path() / "trusted-origins.json";
    platform.answers = {6};
    ASSERT_FALSE(approve(platform, log, again.path(), {"https://other.example", kState}));
    EXPECT_EQ(slurp(platform.trustedFile), R"(["https://old.example","https://other.example"])");
}

TEST(Approve, AFailedPreferredWriteIsLoggedButStillApproves) {
    TempDir dir;
    FakePlatform platform;
    fs::path logFile = dir.path() / "launcher.log";
    Log log(std::move(platform.openAppend(logFile).value()));
    spit(dir.path() / "trusted-origins.json", R"(["https://new.example"])");
    spit(dir.path() / "preferred-origin.json" / "inside", "");  // a folder the file cannot replace
    EXPECT_FALSE(approve(platform, log, dir.path(), {"https://new.example", kState}));
    EXPECT_NE(slurp(logFile).find(" Preferred website: "), std::string::npos);
}

TEST(PreferredWebsite, FallsBackToTheDefaultForMissingInvalidOrLocalOrigins) {
    struct Case {
        const char* stored;  // null: no file
        std::string expected;
    };
    const std::string fallback = defaultWebsite();
    const Case cases[] = {
        {nullptr, fallback},
        {R"("https://web.example")", "https://web.example"},
        {R"("https://web.example:8443")", "https://web.example:8443"},
        {R"("https://web.example/")", fallback},
        {R"(["https://web.example"])", fallback},
        {R"("https://web.exa)", fallback},
        {R"("https://localhost:8443")", fallback},
        {R"("https://LOCALHOST")", "https://LOCALHOST"},
        {R"("https://127.0.0.1")", fallback},
        {R"("https://127.10.0.3:9")", fallback},
        {R"("https://[::1]:9")", fallback},
        {R"("https://[::ffff:127.0.0.1]")", fallback},
        {R"("https://128.0.0.1")", "https://128.0.0.1"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        if (c.stored) spit(dir.path() / "preferred-origin.json", c.stored);
        EXPECT_EQ(preferredWebsite(dir.path()), c.expected) << (c.stored ? c.stored : "(none)");
    }
    EXPECT_TRUE(validOrigin(fallback));
}

TEST(Tickets, WritesCreatedThenOriginWithMillisecondSeconds) {
    using namespace std::chrono;
    system_clock::time_point whole{seconds(1734260000)};
    EXPECT_EQ(ticketJSON(whole, "https://web.example"), R"({"created":1734260000,"origin":"https://web.example"})");
    EXPECT_EQ(ticketJSON(whole + milliseconds(120), "https://a.example"),
              R"({"created":1734260000.12,"origin":"https://a.example"})");
    EXPECT_EQ(ticketJSON(whole + milliseconds(7), "https://a.example"),
              R"({"created":1734260000.007,"origin":"https://a.example"})");

    TempDir dir;
    ASSERT_FALSE(writeTicket(dir.path(), {"https://web.example", kState}, whole + milliseconds(500)));
    EXPECT_EQ(slurp(dir.path() / "tickets" / (kState + ".json")),
              R"({"created":1734260000.5,"origin":"https://web.example"})");
}

TEST(Tickets, NeverWritesForAnUncheckedRequest) {
    TempDir dir;
    const linkRequest bad[] = {
        {"https://web.example", "../../evil" + std::string(54, 'a')},
        {"https://web.example", std::string(64, 'A')},
        {"https://web.example/", kState},
        {"http://web.example", kState},
    };
    for (const auto& request : bad) {
        EXPECT_EQ(writeTicket(dir.path(), request), "Permintaan sambungan ditolak") << request.state;
    }
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

}  // namespace
}  // namespace calvorinth::launcher
