// Where the bridge looks for ADB, in which order, what it names when there is none, and the
// manual starter's set-up step.
#include "adb_setup.hpp"
#include "adb_setup_mode.hpp"
#include "failure.hpp"
#include "harness.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

namespace calvorinth::bridge::testing {
namespace {

// A tree with a folder for every candidate; `present` names those that hold an adb file.
class AdbTree {
public:
    explicit AdbTree(const std::string& name) : base_(fresh_dir(name)) {
        env.phone_adb = "\"" + (base_ / "chosen" / "adb").string() + "\"";
        env.android_home = (base_ / "home-sdk").string();
        env.android_sdk_root = (base_ / "root-sdk").string();
        env.local_app_data = (base_ / "local").string();
        env.home = (base_ / "user").string();
        env.path = (base_ / "path-empty").string() + ":" + (base_ / "path-first").string() + ":" +
                   (base_ / "path-second").string();
    }
    ~AdbTree() { fs::remove_all(base_); }

    fs::path root() const { return base_ / "bridge"; }
    fs::path at(const std::string& relative) const { return base_ / relative; }
    void put(const std::string& relative) const { write_text(at(relative), "#!/bin/sh\n", true); }

    AdbEnvironment env;

private:
    fs::path base_;
};

TEST(AdbSetup, CandidatesInOrder) {
    AdbTree tree("adb-order");
    tree.put("path-first/adb");
    tree.put("path-second/adb");
    const std::vector<fs::path> expected = {
        tree.at("chosen/adb"),                           // PHONE_ADB, quotes removed
        tree.at("bridge/platform-tools/adb"),            // the bridge folder's three places
        tree.at("bridge/tools/platform-tools/adb"),
        tree.at("bridge/vendor/platform-tools/adb"),
        tree.at("home-sdk/platform-tools/adb"),          // ANDROID_HOME, then ANDROID_SDK_ROOT
        tree.at("root-sdk/platform-tools/adb"),
        tree.at("local/Android/Sdk/platform-tools/adb"), // LOCALAPPDATA
        tree.at("path-first/adb"),                       // only the first along PATH
    };
    EXPECT_EQ(adb_candidates(tree.root(), tree.env), expected);

    // The same place named twice is tried once, at its first position; `~` is the home folder.
    AdbEnvironment twice = tree.env;
    twice.phone_adb = "~/tools/adb";
    twice.android_sdk_root = tree.env.android_home;
    const auto candidates = adb_candidates(tree.root(), twice);
    EXPECT_EQ(candidates.front(), tree.at("user/tools/adb"));
    EXPECT_EQ(std::count(candidates.begin(), candidates.end(), tree.at("home-sdk/platform-tools/adb")), 1);
    EXPECT_EQ(candidates.size(), expected.size() - 1);
}

TEST(AdbSetup, TheFirstExistingFileWins) {
    struct {
        const char* name;
        std::vector<std::string> present;
        std::string found;  // relative to the tree
    } cases[] = {
        {"PHONE_ADB first", {"chosen/adb", "bridge/platform-tools/adb", "path-first/adb"}, "chosen/adb"},
        {"the bridge folder before the SDK", {"bridge/vendor/platform-tools/adb", "home-sdk/platform-tools/adb"},
         "bridge/vendor/platform-tools/adb"},
        {"ANDROID_SDK_ROOT after ANDROID_HOME", {"root-sdk/platform-tools/adb", "local/Android/Sdk/platform-tools/adb"},
         "root-sdk/platform-tools/adb"},
        {"PATH last", {"path-second/adb"}, "path-second/adb"},
        {"a folder named adb is no file", {"path-second/adb"}, "path-second/adb"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AdbTree tree("adb-first");
        for (const auto& file : c.present) tree.put(file);
        if (std::string(c.name).starts_with("a folder")) fs::create_directories(tree.at("chosen/adb"));
        EXPECT_EQ(find_adb(tree.root(), tree.env), std::optional<fs::path>(tree.at(c.found)));
        EXPECT_EQ(locate_adb(tree.root(), tree.env), tree.at(c.found));
    }

    // A candidate the check refuses is passed over.
    AdbTree tree("adb-validate");
    tree.put("chosen/adb");
    tree.put("home-sdk/platform-tools/adb");
    const auto not_chosen = [&](const fs::path& path) { return path != tree.at("chosen/adb"); };
    EXPECT_EQ(find_adb(tree.root(), tree.env, not_chosen), std::optional<fs::path>(tree.at("home-sdk/platform-tools/adb")));
}

TEST(AdbSetup, NoneFoundNamesTheSdkPath) {
    AdbTree tree("adb-none");
    struct {
        const char* name;
        void (*unset)(AdbEnvironment&);
        std::string named;
    } cases[] = {
        {"ANDROID_HOME", [](AdbEnvironment&) {}, "home-sdk/platform-tools/adb"},
        {"ANDROID_SDK_ROOT", [](AdbEnvironment& e) { e.android_home.reset(); }, "root-sdk/platform-tools/adb"},
        {"LOCALAPPDATA", [](AdbEnvironment& e) { e.android_home.reset(); e.android_sdk_root.reset(); },
         "local/Android/Sdk/platform-tools/adb"},
        {"the home folder",
         [](AdbEnvironment& e) { e.android_home.reset(); e.android_sdk_root.reset(); e.local_app_data.reset(); },
         "user/Android/Sdk/platform-tools/adb"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AdbEnvironment env = tree.env;
        c.unset(env);
        EXPECT_EQ(find_adb(tree.root(), env), std::nullopt);
        EXPECT_EQ(locate_adb(tree.root(), env), tree.at(c.named));
    }
}

TEST(AdbSetup, RunnableMeansItSaysWhatItIs) {
    AdbTree tree("adb-runnable");
    struct Case {
        const char* what;
        std::string script;
        bool runnable;
    };
    const Case cases[] = {
        {"a real adb's answer", "echo 'Android Debug Bridge version 1.0.41'; echo 'Version 35.0.2'", true},
        {"the right words, a failure", "echo 'Android Debug Bridge version 1.0.41'; exit 1", false},
        {"another program", "echo 'usage: something else'", false},
        {"the words on standard error only", "echo 'Android Debug Bridge' >&2", false},
    };
    for (const auto& c : cases) {
        write_text(tree.at("adb"), "#!/bin/sh\n" + c.script + "\n", true);
        EXPECT_EQ(runnable(tree.at("adb")), c.runnable) << c.what;
    }
    EXPECT_FALSE(runnable(tree.at("missing/adb")));
    write_text(tree.at("args"), "#!/bin/sh\n[ \"$*\" = version ] && echo 'Android Debug Bridge'\n", true);
    EXPECT_TRUE(runnable(tree.at("args"))) << "asked with the single argument version";
}

TEST(AdbSetup, EnsureAsksOnceAndNeedsAnExplicitYes) {
    AdbTree tree("adb-ensure");
    tree.env = AdbEnvironment{};
    const std::string page = "https://developer.android.com/tools/releases/platform-tools";
    const std::string refused = "Unduh Platform-Tools dari " + page +
                                "\nEkstrak seluruh folder platform-tools ke folder aplikasi, lalu jalankan MULAI.bat lagi."
                                "\nJika sudah tersedia di lokasi lain, atur PHONE_ADB ke lokasi lengkap adb.exe.";
    struct Case {
        std::optional<std::string> answer;
        bool downloads;
    };
    const Case cases[] = {
        {"ya", true}, {"y", true}, {"  YA  ", true}, {"Y\r", true},
        {"yes", false}, {"", false}, {"n", false}, {"tidak", false}, {std::nullopt, false},
    };
    for (const auto& c : cases) {
        std::vector<std::string> said;
        int prompts = 0, downloads = 0;
        SetupConsole console{[&](const std::string& text) { said.push_back(text); },
                             [&](const std::string& text) {
                                 ++prompts;
                                 EXPECT_EQ(text, "Setuju lisensi tersebut dan unduh ke folder aplikasi sekarang? [y/N]: ");
                             },
                             [&] { return c.answer; }};
        std::string failure;
        fs::path got;
        try {
            got = ensure_adb(tree.root(), tree.env, console, {}, [&](const fs::path& root) {
                ++downloads;
                return root / "tools" / "platform-tools" / "adb.exe";
            });
        } catch (const UserFailure& e) {
            failure = e.what();
        }
        const std::string shown = c.answer ? *c.answer : "(closed)";
        EXPECT_EQ(prompts, 1) << shown;
        EXPECT_EQ(downloads, c.downloads ? 1 : 0) << shown;
        EXPECT_EQ(failure, c.downloads ? "" : refused) << shown;
        if (c.downloads) {
            EXPECT_EQ(got, tree.root() / "tools" / "platform-tools" / "adb.exe");
            EXPECT_EQ(said.back(), "ADB siap: " + got.string()) << shown;
        }
        ASSERT_GE(said.size(), 4u);
        EXPECT_EQ(said[0], "");
        EXPECT_EQ(said[1], "ADB belum tersedia atau tidak dapat dijalankan.");
        EXPECT_EQ(said[2], "Tanpa Android Studio: tersedia unduhan Platform-Tools resmi Google.");
        EXPECT_EQ(said[3], "Baca dan setujui lisensi Android SDK pada: " + page);
    }
}

TEST(AdbSetup, EnsureTellsWhatWentWrong) {
    AdbTree tree("adb-ensure-ways");
    std::vector<std::string> said;
    int prompts = 0;
    SetupConsole console{[&](const std::string& text) { said.push_back(text); }, [&](const std::string&) { ++prompts; },
                         [] { return std::optional<std::string>("ya"); }};
    auto failure_of = [&](const PlatformToolsDownload& download, const std::function<bool(const fs::path&)>& validate) {
        try {
            ensure_adb(tree.root(), tree.env, console, validate, download);
        } catch (const UserFailure& e) {
            return std::string(e.what());
        }
        return std::string("(found)");
    };

    // A runnable candidate: no question.
    tree.put("chosen/adb");
    EXPECT_EQ(failure_of([](const fs::path&) -> fs::path { throw std::runtime_error("unused"); }, {}), "(found)");
    EXPECT_EQ(said.back(), "ADB siap: " + tree.at("chosen/adb").string());
    EXPECT_EQ(prompts, 0);

    // Present but not runnable counts as missing; a failed download says why and where to go.
    EXPECT_EQ(failure_of([](const fs::path&) -> fs::path { throw UserFailure("Ukuran unduhan melampaui batas."); },
                         [](const fs::path&) { return false; }),
              "Penyiapan ADB gagal: Ukuran unduhan melampaui batas.\nUnduh manual: "
              "https://developer.android.com/tools/releases/platform-tools");
    EXPECT_EQ(prompts, 1);

    // Without a download (not Windows): how to install ADB, and no question.
    const std::string linux_text = failure_of({}, [](const fs::path&) { return false; });
    EXPECT_EQ(linux_text.rfind("Pasang ADB dari paket sistem (Debian/Ubuntu: sudo apt install adb)", 0), 0u) << linux_text;
    EXPECT_NE(linux_text.find("PHONE_ADB"), std::string::npos);
    EXPECT_EQ(prompts, 1);
}

// `bridge --setup-adb` as the manual starter runs it: with the environment of the process and
// the console on standard input and output.
TEST(AdbSetup, SetupModeSaysWhereAdbIsOrHowToGetIt) {
    AdbTree tree("adb-setup-mode");
    write_text(tree.at("chosen/adb"), "#!/bin/sh\necho 'Android Debug Bridge version 1.0.41'\n", true);
    const char* saved = std::getenv("PATH");
    const std::string path = saved ? saved : "";
    ::setenv("PATH", tree.at("path-empty").string().c_str(), 1);
    for (const char* name : {"ANDROID_HOME", "ANDROID_SDK_ROOT", "LOCALAPPDATA"}) ::unsetenv(name);

    ::setenv("PHONE_ADB", tree.at("chosen/adb").string().c_str(), 1);
    std::istringstream no_input;
    std::ostringstream out;
    EXPECT_EQ(run_adb_setup(tree.root(), no_input, out), 0);
    EXPECT_EQ(out.str(), "ADB siap: " + tree.at("chosen/adb").string() + "\n");

    // A candidate that does not answer as ADB does is no ADB; here no download is offered.
    write_text(tree.at("chosen/adb"), "#!/bin/sh\nexit 1\n", true);
    std::istringstream yes("ya\n");
    out.str("");
    EXPECT_EQ(run_adb_setup(tree.root(), yes, out), 1);
    EXPECT_NE(out.str().find("ADB belum tersedia atau tidak dapat dijalankan.\n"), std::string::npos) << out.str();
    EXPECT_NE(out.str().find("Pasang ADB dari paket sistem"), std::string::npos) << out.str();
    EXPECT_EQ(out.str().find("[y/N]"), std::string::npos) << "nothing to consent to";

    ::unsetenv("PHONE_ADB");
    ::setenv("PATH", path.c_str(), 1);
}

}  // namespace
}  // namespace calvorinth::bridge::testing
