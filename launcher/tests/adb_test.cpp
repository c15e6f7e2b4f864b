#include "adb.hpp"

#include "fake_platform.hpp"
#include "temp_dir.hpp"
#include "zip_writer.hpp"

#include <gtest/gtest.h>

namespace calvorinth::launcher {
namespace {
namespace fs = std::filesystem;
using test::FakePlatform;
using test::LocalServer;
using test::rawReply;
using test::slurp;
using test::spit;
using test::TempDir;

struct Machine {
    TempDir dir;
    FakePlatform platform;
    fs::path state = dir.path() / "Kovane";
    Machine() { platform.env["LOCALAPPDATA"] = dir.path().string(); }
    fs::path file(const std::string& relative) {
        fs::path path = dir.path() / relative;
        spit(path, "adb");
        return path;
    }
};

TEST(AdbPath, TriesTheCandidatesInOrder) {
    // Each row makes candidates from the given one on; the first existing one must win.
    Machine m;
    fs::path phoneAdb = m.file("custom/adb.exe");
    fs::path own = m.file("Kovane/tools/platform-tools/adb.exe");
    fs::path home = m.file("home/platform-tools/adb.exe");
    fs::path sdk = m.file("Android/Sdk/platform-tools/adb.exe");
    fs::path onPath = m.file("bin/adb.exe");
    m.platform.env["PHONE_ADB"] = phoneAdb.string();
    m.platform.env["ANDROID_HOME"] = (m.dir.path() / "home").string();
    m.platform.env["PATH"] = "relative/bin;" + (m.dir.path() / "nothing").string() + ";\"" +
                             (m.dir.path() / "bin").string() + "\"";
    auto candidates = adbCandidates(m.platform, m.state);
    ASSERT_EQ(candidates.size(), 5u);
    EXPECT_EQ(candidates[0], phoneAdb);
    EXPECT_EQ(candidates[1], own);
    EXPECT_EQ(candidates[2], home);
    EXPECT_EQ(candidates[3], sdk);
    EXPECT_EQ(candidates[4], onPath);

    for (const fs::path& expected : {phoneAdb, own, home, sdk, onPath}) {
        auto found = adbPath(m.platform, m.state);
        ASSERT_TRUE(found.ok());
        EXPECT_EQ(found.value(), expected);
        fs::remove(expected);
    }
    EXPECT_TRUE(m.platform.boxes.empty());
}

TEST(AdbPath, SkipsFoldersMissingFilesAndRelativePathHits) {
    Machine m;
    fs::create_directories(m.dir.path() / "folder" / "adb.exe");
    m.file("rel/adb.exe");
    m.platform.env["PHONE_ADB"] = (m.dir.path() / "folder" / "adb.exe").string();
    m.platform.env["PATH"] = "rel;;" + (m.dir.path() / "folder").string();
    ::chdir(m.dir.path().c_str());  // "rel" would be found relative to here
    auto found = adbPath(m.platform, m.state);
    EXPECT_EQ(found.ok() ? "" : found.error(), "Unduhan ADB dibatalkan");
    m.platform.env["PHONE_ADB"] = (m.dir.path() / "missing.exe").string();
    EXPECT_EQ(adbCandidates(m.platform, m.state).size(), 3u);  // no PATH hit counts
}

TEST(AdbPath, AnsweringNoDownloadsNothing) {
    Machine m;
    auto found = adbPath(m.platform, m.state);
    ASSERT_FALSE(found.ok());
    EXPECT_EQ(found.error(), "Unduhan ADB dibatalkan");
    ASSERT_EQ(m.platform.boxes.size(), 1u);
    EXPECT_EQ(m.platform.boxes[0].flags, 292u);
    EXPECT_EQ(m.platform.boxes[0].text, adbQuestion());
    EXPECT_NE(adbQuestion().find("\n\nBaca lisensi Android SDK:\nhttps://"), std::string::npos);
    EXPECT_NE(adbQuestion().find("/studio/terms\n\nSetujui lisensi"), std::string::npos);
    EXPECT_TRUE(m.platform.events.empty());
}

std::string platformTools(bool withUsbDll) {
    std::vector<zipwrite::Entry> entries = {{"platform-tools/adb.exe", "ADB"},
                                            {"platform-tools/AdbWinApi.dll", "API"},
                                            {"platform-tools/NOTICE.txt", "notice"}};
    if (withUsbDll) entries.push_back({"platform-tools/AdbWinUsbApi.dll", "USB"});
    return zipwrite::archive(entries);
}

struct Download {
    Machine m;
    std::string reply;
    LocalServer server{[this](const std::string&) { return reply; }};
    Download() {
        m.platform.answers = {6};
        m.platform.serverPort = server.port();
    }
};

TEST(AdbPath, DownloadsChecksAndMovesThePlatformTools) {
    Download d;
    d.reply = rawReply(200, platformTools(true));
    auto found = adbPath(d.m.platform, d.m.state);
    ASSERT_TRUE(found.ok()) << found.error();
    EXPECT_EQ(found.value(), d.m.state / "tools" / "platform-tools" / "adb.exe");
    EXPECT_EQ(slurp(found.value()), "ADB");
    EXPECT_FALSE(fs::exists(d.m.state / "tools.setup"));
    ASSERT_EQ(d.server.requests().size(), 1u);
    EXPECT_EQ(d.server.requests()[0].rfind("GET /android/repository/platform-tools-latest-windows.zip HTTP/1.1", 0), 0u);
    // With the download in place, the next start asks nothing.
    auto again = adbPath(d.m.platform, d.m.state);
    EXPECT_TRUE(again.ok());
    EXPECT_EQ(d.m.platform.boxes.size(), 1u);
}

TEST(AdbPath, ReportsTheDownloadsFailures) {
    const std::string limit(kPlatformToolsLimit, 'x');
    struct Case {
        const char* what;
        std::string reply;
        std::string error;
    };
    const Case cases[] = {
        {"not found", rawReply(404, "nope"), "Unduhan ADB: HTTP 404"},
        {"any status but 200", rawReply(204, ""), "Unduhan ADB: HTTP 204"},
        {"one byte too many", rawReply(200, limit + "x"), "Unduhan ADB terlalu besar"},
        {"exactly the limit is read and unpacked", rawReply(200, limit), "zip: not a valid zip file"},
        {"missing DLL", rawReply(200, platformTools(false)), "Komponen ADB tidak lengkap: AdbWinUsbApi.dll"},
        {"archive escaping its folder", rawReply(200, zipwrite::archive({{"../x", "x"}})), "Jalur ZIP ditolak: ../x"},
    };
    for (const auto& c : cases) {
        Download d;
        d.reply = c.reply;
        auto found = adbPath(d.m.platform, d.m.state);
        EXPECT_EQ(found.ok() ? "" : found.error(), c.error) << c.what;
        EXPECT_FALSE(fs::exists(d.m.state / "tools.setup")) << c.what;
        EXPECT_FALSE(fs::exists(d.m.state / "tools" / "platform-tools")) << c.what;
    }
}

TEST(AdbPath, ATransportErrorIsReturnedUnchanged) {
    Machine m;
    m.platform.answers = {6};
    m.platform.httpHandler = [](const HttpRequest&) { return Result<HttpReply>(Failed{"certificate not trusted"}); };
    auto found = adbPath(m.platform, m.state);
    EXPECT_EQ(found.ok() ? "" : found.error(), "certificate not trusted");
}

TEST(AdbPath, AnOccupiedFinalFolderFailsTheRenameAndIsLeftAlone) {
    Download d;
    d.reply = rawReply(200, platformTools(true));
    spit(d.m.state / "tools" / "platform-tools" / "README", "someone else's");
    auto found = adbPath(d.m.platform, d.m.state);
    EXPECT_FALSE(found.ok());
    EXPECT_EQ(slurp(d.m.state / "tools" / "platform-tools" / "README"), "someone else's");
    EXPECT_FALSE(fs::exists(d.m.state / "tools.setup"));
}

}  // namespace
}  // namespace calvorinth::launcher
