#include "install.hpp"

#include "fake_platform.hpp"
#include "temp_dir.hpp"
#include "zip_writer.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

namespace calvorinth::launcher {
namespace {
namespace fs = std::filesystem;
using test::FakePlatform;
using test::slurp;
using test::spit;
using test::TempDir;

struct Installation {
    TempDir dir;
    FakePlatform platform;
    fs::path state = dir.path() / "Kovane";
    fs::path version = state / "versions" / "1.19-rc1";

    Installation() {
        platform.executable = dir.path() / "Downloads" / "Calvorinth.exe";
        spit(platform.executable, "MZ launcher bytes");
        platform.package = zipwrite::archive({{"bridge.exe", "bridge"}, {"vendor/xterm.js", "xterm"}});
        platform.env["USERPROFILE"] = (dir.path() / "profile").string();
        platform.pid = 4242;
    }

    std::vector<std::string> leftovers() const {
        std::vector<std::string> names;
        if (!fs::exists(state / "versions")) return names;
        for (const auto& item : fs::directory_iterator(state / "versions")) {
            if (item.path().filename() != "1.19-rc1") names.push_back(item.path().filename().string());
        }
        return names;
    }
};

TEST(Install, UnpacksCopiesMarksAndRegisters) {
    Installation in;
    fs::create_directories(in.dir.path() / "profile" / "Desktop");
    auto installed = install(in.platform, in.platform.executable, in.state);
    ASSERT_TRUE(installed.ok()) << installed.error();
    EXPECT_EQ(installed.value(), in.version / "Calvorinth.exe");
    EXPECT_EQ(slurp(in.version / "bridge.exe"), "bridge");
    EXPECT_EQ(slurp(in.version / "vendor" / "xterm.js"), "xterm");
    EXPECT_EQ(slurp(in.version / "Calvorinth.exe"), "MZ launcher bytes");
    EXPECT_EQ(test::mode(in.version / "Calvorinth.exe"), 0700u);
    EXPECT_EQ(slurp(in.version / ".complete"), "1.19-rc1");
    EXPECT_EQ(test::mode(in.version / ".complete"), 0600u);
    EXPECT_EQ(test::mode(in.version), 0700u);
    EXPECT_TRUE(in.leftovers().empty());

    std::string exe = (in.version / "Calvorinth.exe").string();
    ASSERT_EQ(in.platform.registry.size(), 4u);
    const test::RegistryWrite expected[] = {
        {"Software\\Classes\\kovane", "", "URL:Calvorinth Protocol"},
        {"Software\\Classes\\kovane", "URL Protocol", ""},
        {"Software\\Classes\\kovane\\DefaultIcon", "", exe + ",0"},
        {"Software\\Classes\\kovane\\shell\\open\\command", "", "\"" + exe + "\" \"%1\""},
    };
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(in.platform.registry[i].key, expected[i].key);
        EXPECT_EQ(in.platform.registry[i].name, expected[i].name);
        EXPECT_EQ(in.platform.registry[i].value, expected[i].value);
    }
    EXPECT_EQ(slurp(in.dir.path() / "profile" / "Desktop" / "Calvorinth.url"), shortcutFile(exe));
}

// Four CR LF lines in UTF-16LE after a byte-order mark, so a path outside the ANSI code page
// (a user named "Zoë", a folder in Cyrillic, an emoji) survives.
TEST(Install, TheShortcutIsUnicodeText) {
    EXPECT_EQ(shortcutText("C:\\Users\\Zo\xC3\xAB\\Calvorinth.exe"),
              "[InternetShortcut]\r\nURL=kovane://open\r\nIconFile=C:\\Users\\Zo\xC3\xAB\\Calvorinth.exe\r\nIconIndex=0\r\n");
    std::string bytes = shortcutFile("C:\\Zo\xC3\xAB\xF0\x9F\x98\x80");
    std::string expected("\xFF\xFE", 2);
    auto unit = [&](char16_t u) { expected += char(u & 0xFF), expected += char(u >> 8); };
    for (char c : std::string("[InternetShortcut]\r\nURL=kovane://open\r\nIconFile=C:\\Zo")) unit(char16_t(c));
    unit(u'\u00EB');
    unit(0xD83D), unit(0xDE00);  // U+1F600 as a surrogate pair
    for (char c : std::string("\r\nIconIndex=0\r\n")) unit(char16_t(c));
    EXPECT_EQ(bytes, expected);
}

TEST(Install, ACompleteVersionSkipsExtractionButRegistersAgain) {
    Installation in;
    ASSERT_TRUE(install(in.platform, in.platform.executable, in.state).ok());
    EXPECT_FALSE(fs::exists(in.dir.path() / "profile" / "Desktop" / "Calvorinth.url"));  // no Desktop folder
    fs::create_directories(in.dir.path() / "profile" / "Desktop");
    in.platform.package = "not an archive any more";
    in.platform.registry.clear();
    auto again = install(in.platform, in.platform.executable, in.state);
    ASSERT_TRUE(again.ok()) << again.error();
    EXPECT_EQ(in.platform.registry.size(), 4u);
    EXPECT_TRUE(fs::exists(in.dir.path() / "profile" / "Desktop" / "Calvorinth.url"));
}

TEST(Install, ADamagedArchiveLeavesNoVersionDirectory) {
    const std::string archives[] = {
        zipwrite::archive({{"ok.txt", "ok"}, {"../escape.txt", "x"}}),
        zipwrite::archive({{"big.bin", "x"}, {"huge.bin", ""}}),
        "truncated",
    };
    int round = 0;
    for (std::string archive : archives) {
        Installation in;
        if (round++ == 1) {
            zipwrite::Entry huge{"huge.bin", ""};
            huge.declared_size = 157'286'401;
            archive = zipwrite::archive({{"big.bin", "x"}, huge});
        }
        in.platform.package = archive;
        auto result = install(in.platform, in.platform.executable, in.state);
        EXPECT_FALSE(result.ok());
        EXPECT_FALSE(fs::exists(in.version));
        EXPECT_TRUE(in.leftovers().empty());
        EXPECT_TRUE(in.platform.registry.empty());
    }
}

TEST(Install, ARegistryFailureFailsEvenWhenInstalled) {
    Installation in;
    in.platform.registryFailure = 5;
    auto result = install(in.platform, in.platform.executable, in.state);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "Registrasi Calvorinth gagal: 5");
    EXPECT_TRUE(fs::exists(in.version / ".complete"));
    auto again = install(in.platform, in.platform.executable, in.state);
    EXPECT_EQ(again.ok() ? "" : again.error(), "Registrasi Calvorinth gagal: 5");
}

// A version folder without its marker counts as not installed and is replaced; otherwise
// every later start would fail on it.
TEST(Install, AVersionDirectoryWithoutMarkerIsReplaced) {
    Installation in;
    spit(in.version / "bridge.exe", "half a bridge");
    spit(in.version / "stray" / "file.txt", "damaged from outside");
    auto result = install(in.platform, in.platform.executable, in.state);
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(slurp(in.version / ".complete"), "1.19-rc1");
    EXPECT_EQ(slurp(in.version / "bridge.exe"), "bridge");
    EXPECT_FALSE(fs::exists(in.version / "stray"));
    EXPECT_TRUE(in.leftovers().empty());
    EXPECT_EQ(in.platform.registry.size(), 4u);
}

// What is in the way and cannot be moved aside still fails the start, with the system's text.
TEST(Install, AVersionPathThatCannotBeReplacedFails) {
    Installation in;
    spit(in.version, "a file, not a folder");
    auto result = install(in.platform, in.platform.executable, in.state);
    ASSERT_FALSE(result.ok());
    EXPECT_NE(result.error().find("1.19-rc1"), std::string::npos) << result.error();
    EXPECT_EQ(slurp(in.version), "a file, not a folder");
    EXPECT_TRUE(in.leftovers().empty());
}

TEST(Install, ReplacesALeftoverStagingFolderOfTheSameProcessId) {
    Installation in;
    spit(in.state / "versions" / "1.19-rc1.setup-4242" / "junk", "crashed run");
    ASSERT_TRUE(install(in.platform, in.platform.executable, in.state).ok());
    EXPECT_FALSE(fs::exists(in.version / "junk"));
    EXPECT_TRUE(in.leftovers().empty());
}

// Two processes install the same version at once: each stages under its own process ID, one
// rename wins, the other sees the marker and carries on; both succeed and no staging is left.
// Every other round they meet a damaged version folder, which both try to replace.
TEST(Install, TwoInstallersRacingInTwoProcessesBothSucceed) {
    for (int round = 0; round < 6; ++round) {
        Installation in;
        if (round % 2 == 1) spit(in.version / "stray.txt", "damaged from outside");
        std::string big(4 << 20, 'z');  // enough work that both are really staging at once
        in.platform.package = zipwrite::archive({{"bridge.exe", big}, {"b", "b"}, {"c/d", "d"}});
        int go[2];
        ASSERT_EQ(::pipe(go), 0);
        pid_t children[2];
        for (pid_t& child : children) {
            child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                ::close(go[1]);
                char start;
                if (::read(go[0], &start, 1) != 1) ::_exit(3);
                in.platform.pid = ::getpid();
                auto result = install(in.platform, in.platform.executable, in.state);
                ::_exit(result.ok() && result.value() == in.version / "Calvorinth.exe" ? 0 : 1);
            }
        }
        ::close(go[0]);
        ASSERT_EQ(::write(go[1], "gg", 2), 2);
        ::close(go[1]);
        for (pid_t child : children) {
            int status = 0;
            ::waitpid(child, &status, 0);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "round " << round;
        }
        EXPECT_EQ(slurp(in.version / ".complete"), "1.19-rc1");
        EXPECT_EQ(slurp(in.version / "bridge.exe").size(), big.size());
        EXPECT_FALSE(fs::exists(in.version / "stray.txt"));
        EXPECT_TRUE(in.leftovers().empty()) << "round " << round;
    }
}

}  // namespace
}  // namespace calvorinth::launcher
