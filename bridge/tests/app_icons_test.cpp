// App icons: the readers of the icon program's lines and of `pm path`, and POST /api/icons
// against the simulated phone (its icon program, its Android 11 rule, its APK mode).
#include "app_icons.hpp"
#include "common/base64.hpp"
#include "common/text.hpp"
#include "session_harness.hpp"

#include <gtest/gtest.h>

namespace calvorinth::bridge {
namespace {

using testing::Reply;
using testing::SessionBench;
namespace fs = std::filesystem;

const std::string kOldPhone = testing::on_test_network("192.168.1.67:45173");
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "IHDR!";  // 13 bytes: padded Base64
const std::string kPngText = base64_encode(kPng);

// ---- pure readers ----

TEST(IconLines, Accept) {
    const std::vector<std::string> wanted = {"org.example.a", "org.example.b"};
    struct Case {
        const char* name;
        std::string output;
        std::map<std::string, std::string> icons;   // package -> Base64 cached
        std::map<std::string, std::string> errors;  // key -> text
    };
    const std::string long_error(150, 'x');
    const std::string unpadded = kPngText.substr(0, kPngText.find('='));
    const std::vector<Case> cases = {
        {"icon", "PHONE_ICON\torg.example.a\t" + kPngText + "\n", {{"org.example.a", kPngText}}, {}},
        {"crlf line", "PHONE_ICON\torg.example.a\t" + kPngText + "\r\n", {{"org.example.a", kPngText}}, {}},
        {"not a png", "PHONE_ICON\torg.example.a\t" + base64_encode("GIF89a....") + "\n", {}, {}},
        {"unpadded", "PHONE_ICON\torg.example.a\t" + unpadded + "\n", {}, {}},
        {"outside alphabet", "PHONE_ICON\torg.example.a\t" + kPngText.substr(0, 4) + "-" + kPngText.substr(5) + "\n", {}, {}},
        {"too long", "PHONE_ICON\torg.example.a\t" + base64_encode(kPng + std::string(75'000, 'z')) + "\n", {}, {}},
        {"not requested", "PHONE_ICON\torg.example.c\t" + kPngText + "\n", {}, {}},
        {"four fields", "PHONE_ICON\torg.example.a\t" + kPngText + "\textra\n", {}, {}},
        {"other tag", "ICON\torg.example.a\t" + kPngText + "\n", {}, {}},
        {"error", "PHONE_ICON_ERROR\torg.example.b\tNameNotFoundException: org.example.b\n", {},
         {{"org.example.b", "NameNotFoundException: org.example.b"}}},
        {"context error", "PHONE_ICON_ERROR\tcontext\tNullPointerException: boom", {}, {{"context", "NullPointerException: boom"}}},
        {"error of another package", "PHONE_ICON_ERROR\torg.example.c\tx\n", {}, {}},
        {"error cut", "PHONE_ICON_ERROR\torg.example.a\t" + long_error + "\n", {}, {{"org.example.a", std::string(100, 'x')}}},
        {"error cut by characters", "PHONE_ICON_ERROR\torg.example.a\t" + std::string(99, 'x') + "äö\n", {},
         {{"org.example.a", std::string(99, 'x') + "ä"}}},
        {"icon clears its error",
         "PHONE_ICON_ERROR\torg.example.a\tUse installed APK resources on Android 11\nPHONE_ICON\torg.example.a\t" + kPngText + "\n",
         {{"org.example.a", kPngText}}, {}},
        {"mixed", "noise\n\nPHONE_ICON\torg.example.b\t" + kPngText + "\nPHONE_ICON_ERROR\torg.example.a\tIllegalStateException: No application icon\n",
         {{"org.example.b", kPngText}}, {{"org.example.a", "IllegalStateException: No application icon"}}},
    };
    for (const auto& c : cases) {
        IconCache cache;
        json::object errors;
        accept_icons(c.output, wanted, "192.168.1.65:45173", cache, errors);
        std::map<std::string, std::string> icons;
        for (const auto& [key, url] : cache) {
            EXPECT_EQ(key.first, "192.168.1.65:45173") << c.name;
            ASSERT_TRUE(url.starts_with("data:image/png;base64,")) << c.name;
            icons[key.second] = url.substr(22);
        }
        std::map<std::string, std::string> error_texts;
        for (const auto& [key, text] : errors) error_texts[std::string(key)] = std::string(text.as_string());
        EXPECT_EQ(icons, c.icons) << c.name;
        EXPECT_EQ(error_texts, c.errors) << c.name;
    }
}

TEST(IconLines, ErrorStaysUntilIcon) {
    IconCache cache;
    json::object errors{{"org.example.a", "old"}, {"helper", "TimeoutError"}};
    accept_icons("PHONE_ICON\torg.example.a\t" + kPngText + "\n", {"org.example.a"}, "p", cache, errors);
    EXPECT_FALSE(errors.contains("org.example.a"));
    EXPECT_TRUE(errors.contains("helper"));
}

TEST(IconLines, ApkPaths) {
    const std::string long_path = "/data/app/" + std::string(587, 'a') + ".apk";  // 601 characters
    ASSERT_EQ(long_path.size(), 601u);
    const std::string longest = "/data/app/" + std::string(586, 'a') + ".apk";
    struct Case {
        const char* name;
        std::string output;
        std::vector<std::string> paths;
    };
    std::string nine;
    std::vector<std::string> eight;
    for (int i = 1; i <= 8; ++i) {
        nine += "package:/data/app/~~x==/org.example-1/split_" + std::to_string(i) + ".apk\n";
        if (i < 8) eight.push_back("/data/app/~~x==/org.example-1/split_" + std::to_string(i) + ".apk");
    }
    nine += "package:/data/app/~~x==/org.example-1/base.apk\n";
    eight.insert(eight.begin(), "/data/app/~~x==/org.example-1/base.apk");
    const std::vector<Case> cases = {
        {"real pm path",
         "package:/data/app/~~AbC_d-12==/org.example.maps-XyZ==/base.apk\n"
         "package:/data/app/~~AbC_d-12==/org.example.maps-XyZ==/split_config.xxhdpi.apk\n",
         {"/data/app/~~AbC_d-12==/org.example.maps-XyZ==/base.apk",
          "/data/app/~~AbC_d-12==/org.example.maps-XyZ==/split_config.xxhdpi.apk"}},
        {"system roots", "package:/system/app/Clock/Clock.apk\npackage:/system_ext/priv-app/S/S.apk\r\n"
                         "package:/product/app/P@1/P+2.apk\npackage:/apex/com.android.x/app/X.apk\n"
                         "package:/mnt/expand/1234-ab/app/q/base.apk\npackage:/vendor/app/V.apk\n"
                         "package:/odm/app/O.apk\npackage:/oem/app/E.apk\n",
         {"/mnt/expand/1234-ab/app/q/base.apk", "/system/app/Clock/Clock.apk", "/system_ext/priv-app/S/S.apk",
          "/product/app/P@1/P+2.apk", "/apex/com.android.x/app/X.apk", "/vendor/app/V.apk", "/odm/app/O.apk",
          "/oem/app/E.apk"}},
        {"padding trimmed", "package:  /data/app/a/base.apk  \n", {"/data/app/a/base.apk"}},
        {"sdcard", "package:/sdcard/base.apk\n", {}},
        {"dot dot", "package:/data/app/../../sdcard/base.apk\n", {}},
        {"dot dot at the end", "package:/data/app/x/../base.apk\n", {}},
        {"dots inside names", "package:/data/app/x..y/base.apk\n", {"/data/app/x..y/base.apk"}},
        {"601 characters", "package:" + long_path + "\n", {}},
        {"600 characters", "package:" + longest + "\n", {longest}},
        {"not an apk", "package:/data/app/x/base.odex\n", {}},
        {"shell characters", "package:/data/app/x;rm -rf/base.apk\npackage:/data/app/$(id)/base.apk\n", {}},
        {"space inside", "package:/data/app/a b/base.apk\n", {}},
        {"root without path", "package:/system/.apk\npackage:/data/app/\n", {"/system/.apk"}},
        {"root prefix only", "package:/systemx/app/a.apk\npackage:/data/apps/a.apk\n", {}},
        {"relative", "package:data/app/a/base.apk\n", {}},
        {"not a package line", "/data/app/a/base.apk\nPackage:/data/app/b/base.apk\n", {}},
        {"duplicates", "package:/data/app/a/x.apk\npackage:/data/app/a/x.apk\n", {"/data/app/a/x.apk"}},
        {"nine cut to eight, base first", nine, eight},
        {"thousands of duplicates", [] {
             std::string s;
             for (int i = 0; i < 9000; ++i) s += "package:/data/app/a/split_" + std::to_string(i % 3) + ".apk\n";
             return s + "package:/data/app/a/base.apk\n";
         }(),
         {"/data/app/a/base.apk", "/data/app/a/split_0.apk", "/data/app/a/split_1.apk", "/data/app/a/split_2.apk"}},
        {"nothing past 10,000 lines", std::string(10000, '\n') + "package:/data/app/a/base.apk\n", {}},
        {"nothing", "", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(installed_apk_paths(c.output), c.paths) << c.name;
}

// ---- the route against the simulated phone ----

// Two phones: a current one and one on Android 11. Same apps on both; "Blank" declares no icon.
const std::string kScenario = R"(, "phones": [
    {"address": "192.168.1.65:45173", "model": "Simulated Phone", "android": "14", "sdk": 34, "apps": %APPS%},
    {"address": "192.168.1.67:45173", "model": "Old Phone", "android": "11", "sdk": 30, "apps": %APPS%}])";
const std::string kApps = R"([
    {"label": "Notes", "package": "org.example.notes", "color": "#fbbc04"},
    {"label": "Maps", "package": "org.example.maps", "color": "#34a853", "system": false, "splits": ["split_config.xxhdpi.apk"]},
    {"label": "Music Player", "package": "org.example.music", "color": "#ea4335"},
    {"label": "Calendar", "package": "org.example.calendar", "color": "#4285f4", "system": true},
    {"label": "Weather", "package": "org.example.weather", "color": "#00acc1"},
    {"label": "Chat", "package": "org.example.chat", "color": "#9c27b0"},
    {"label": "Blank", "package": "org.example.blank", "icon": false}])";
const std::vector<std::string> kWithIcons = {"org.example.notes", "org.example.maps", "org.example.music",
                                             "org.example.calendar", "org.example.weather", "org.example.chat"};
constexpr const char* kIconCommand =
    "CLASSPATH=/data/local/tmp/phone-icons-v3.jar:/data/local/tmp/lumbrook-" CALVORINTH_SCRCPY_VERSION ".jar app_process / PhoneIcons";

std::string scenario() {
    std::string text = kScenario;
    for (std::size_t at; (at = text.find("%APPS%")) != std::string::npos;) text.replace(at, 6, kApps);
    return text;
}

class IconsTest : public ::testing::Test {
protected:
    IconsTest()
        : name_(std::string("ic-") + ::testing::UnitTest::GetInstance()->current_test_info()->name()),
          bench_(name_, scenario()) {
        if (!bench_.phone.available()) throw std::runtime_error("the simulated phone is not built");
        testing::write_text(bench_.bridge->root() / "vendor" / "phone-icons-v3.jar", "phone icon program");
    }

    void select(const std::string& phone) {
        ASSERT_EQ(bench_.bridge->post("/api/connect", to_json_text(json::object{{"endpoint", phone}})).status, 200u);
        ASSERT_EQ(bench_.bridge->get("/api/apps").status, 200u);
    }
    Reply icons(const std::vector<std::string>& packages) {
        json::array list;
        for (const auto& p : packages) list.emplace_back(p);
        return bench_.bridge->post("/api/icons", to_json_text(json::object{{"packages", list}}));
    }
    // The reply's icons by package; fails the test on a refusal.
    std::map<std::string, std::string> icon_map(const std::vector<std::string>& packages) {
        Reply reply = icons(packages);
        EXPECT_EQ(reply.status, 200u) << reply.body;
        std::map<std::string, std::string> found;
        if (reply.status != 200) return found;
        const json::value parsed = reply.json();
        for (const auto& [package, url] : parsed.as_object().at("icons").as_object())
            found[std::string(package)] = std::string(url.as_string());
        return found;
    }
    std::string refusal(const std::string& body) {
        Reply reply = bench_.bridge->post("/api/icons", body);
        EXPECT_EQ(reply.status, 400u) << reply.body;
        return reply.status == 400 ? std::string(reply.json().as_object().at("error").as_string()) : reply.body;
    }
    json::object icon_diagnostics() {
        const json::value all = bench_.bridge->get("/api/diagnostics").json();
        return all.as_object().at("icons").as_object();
    }
    // Every adb command the phone ran, arguments joined by spaces.
    std::vector<std::string> commands() {
        std::vector<std::string> lines;
        const json::object dump = bench_.phone.dump();
        for (const auto& command : dump.at("commands").as_array()) {
            std::string line;
            for (const auto& arg : command.as_object().at("args").as_array())
                line += (line.empty() ? "" : " ") + std::string(arg.as_string());
            lines.push_back(line);
        }
        return lines;
    }
    // Pushes of the icon program from the bridge's folder. Through Google's adb the simulator
    // sees the daemon's copy of the file in place of the bridge's.
    std::size_t program_pushes() {
        const std::string source = (bench_.bridge->root() / "vendor" / "phone-icons-v3.jar").string();
        std::size_t n = 0;
        for (const auto& line : commands()) {
            if (!line.ends_with(" /data/local/tmp/phone-icons-v3.jar")) continue;
            n += line.find(testing::real_adb() ? " push " : " push " + source + " ") != std::string::npos;
        }
        return n;
    }
    std::size_t count(const std::string& words) {
        std::size_t n = 0;
        for (const auto& line : commands()) n += line.find(words) != std::string::npos;
        return n;
    }
    // What the phone's icon program prints for `package`, run directly through the phone's adb.
    std::string phone_icon(const std::string& phone, const std::string& package) {
        const std::string out = testing::run_command("'" + bench_.phone.adb().string() + "' -s " + phone + " shell " +
                                                     kIconCommand + " " + package);
        const std::string prefix = "PHONE_ICON\t" + package + "\t";
        if (!out.starts_with(prefix)) return out;
        return "data:image/png;base64," + std::string(trim(out.substr(prefix.size())));
    }

    std::string name_;
    SessionBench bench_;
};

TEST_F(IconsTest, Limit) {
    select(testing::kPhone);
    std::vector<std::string> many;
    for (std::size_t i = 0; i < 25; ++i) many.push_back(i % 2 ? "org.example.notes" : "org.example.blank");
    const std::vector<std::string> twenty_four(many.begin(), many.begin() + 24);
    EXPECT_EQ(refusal(to_json_text(json::object{{"packages", json::value_from(many)}})), kTooManyIcons);
    for (const char* body : {R"({})", R"({"packages": "org.example.notes"})", R"({"packages": null})"})
        EXPECT_EQ(refusal(body), kTooManyIcons) << body;
    EXPECT_EQ(count("PhoneIcons"), 0u);

    const auto found = icon_map(twenty_four);
    EXPECT_EQ(found.size(), 1u);
    EXPECT_TRUE(found.contains("org.example.notes"));
    // Duplicates are asked once, in one program start.
    EXPECT_EQ(count(std::string(kIconCommand) + " org.example.blank org.example.notes"), 1u);
    EXPECT_EQ(count("PhoneIcons"), 1u + 1u);  // and once in APK mode for the package without an icon
    EXPECT_EQ(icon_map({}).size(), 0u);
}

TEST_F(IconsTest, Foreign) {
    // No app list yet.
    ASSERT_EQ(bench_.bridge->post("/api/connect", R"({"endpoint": ")" + testing::kPhone + "\"}").status, 200u);
    EXPECT_EQ(refusal(R"({"packages": ["org.example.notes"]})"), kForeignIconPackage);
    ASSERT_EQ(bench_.bridge->get("/api/apps").status, 200u);
    const std::vector<std::string> refused = {
        R"({"packages": ["org.example.notes", "org.example.unknown"]})",
        R"({"packages": ["org.example.notes", "org.example.notes;id"]})",
        R"({"packages": ["notes"]})",
        R"({"packages": [7]})",
        R"({"packages": [""]})",
    };
    for (const auto& body : refused) EXPECT_EQ(refusal(body), kForeignIconPackage) << body;
    EXPECT_EQ(count("PhoneIcons"), 0u);
    EXPECT_EQ(icon_map({"org.example.notes"}).size(), 1u);

    // The list belongs to the phone selected before.
    ASSERT_EQ(bench_.bridge->post("/api/connect", to_json_text(json::object{{"endpoint", kOldPhone}})).status, 200u);
    EXPECT_EQ(refusal(R"({"packages": ["org.example.notes"]})"), kForeignIconPackage);
    EXPECT_EQ(count(std::string("-s ") + kOldPhone + " shell " + kIconCommand), 0u);
}

TEST_F(IconsTest, Served) {
    select(testing::kPhone);
    std::vector<std::string> all = kWithIcons;
    all.push_back("org.example.blank");
    const auto found = icon_map(all);
    EXPECT_EQ(found.size(), kWithIcons.size());
    std::set<std::string> distinct;
    for (const auto& package : kWithIcons) {
        ASSERT_TRUE(found.contains(package)) << package;
        // The phone's own PNG, 96x96, unchanged.
        EXPECT_EQ(found.at(package), phone_icon(testing::kPhone, package)) << package;
        const auto png = base64_decode(std::string_view(found.at(package)).substr(22));
        ASSERT_TRUE(png && png->size() > 24) << package;
        EXPECT_EQ(png->substr(12, 12), std::string("IHDR\0\0\0\x60\0\0\0\x60", 12)) << package;
        distinct.insert(found.at(package));
    }
    EXPECT_EQ(distinct.size(), kWithIcons.size());
    EXPECT_EQ(count(" push "), 2u);  // the server component and the icon program
    EXPECT_EQ(program_pushes(), 1u);

    json::object diagnostics = icon_diagnostics();
    EXPECT_EQ(diagnostics.at("cached").to_number<int>(), 6);
    EXPECT_EQ(diagnostics.at("apkFallbacks").to_number<int>(), 0);
    EXPECT_EQ(diagnostics.at("errors").as_object().at("org.example.blank").as_string(),
              "IllegalStateException: No application icon");

    // Cached icons need no command; the package without an icon is tried again.
    const std::size_t before = commands().size();
    EXPECT_EQ(icon_map(kWithIcons), found);
    EXPECT_EQ(commands().size(), before);
    EXPECT_EQ(icon_map({"org.example.blank", "org.example.notes"}).size(), 1u);
    EXPECT_GT(commands().size(), before);
    EXPECT_EQ(program_pushes(), 1u);
}

TEST_F(IconsTest, Android11) {
    select(kOldPhone);
    std::vector<std::string> all = kWithIcons;
    all.push_back("org.example.blank");
    const auto found = icon_map(all);
    EXPECT_EQ(found.size(), kWithIcons.size());
    for (const auto& package : kWithIcons) {
        EXPECT_EQ(found.at(package).substr(0, 22), "data:image/png;base64,") << package;
        EXPECT_EQ(count(std::string("-s ") + kOldPhone + " shell pm path " + package), 1u) << package;
    }
    // The phone refuses package mode; the icons come from the APK route in batches of six.
    EXPECT_NE(phone_icon(kOldPhone, "org.example.notes").find("Use installed APK resources on Android 11"), std::string::npos);
    EXPECT_EQ(count(std::string(kIconCommand) + " org.example.notes"), 2u);  // the bridge's run and ours above
    EXPECT_EQ(count(std::string(kIconCommand) + " --apk"), 2u);
    EXPECT_EQ(count("--apk org.example.calendar /system/app/Calendar/Calendar.apk"), 1u);
    // A user app's group: its base APK, then its split.
    std::size_t maps_groups = 0;
    for (const auto& line : commands()) {
        const std::size_t at = line.find("--apk org.example.maps /data/app/~~");
        if (at == std::string::npos) continue;
        ++maps_groups;
        const std::string group = line.substr(at, line.find(" --apk", at + 1) - at);
        EXPECT_TRUE(group.find("/base.apk /data/app/~~") != std::string::npos && group.ends_with("/split_config.xxhdpi.apk"))
            << group;
    }
    EXPECT_EQ(maps_groups, 1u);
    const json::object diagnostics = icon_diagnostics();
    EXPECT_EQ(diagnostics.at("apkFallbacks").to_number<int>(), 6);
    EXPECT_EQ(diagnostics.at("cached").to_number<int>(), 6);
    const json::object& errors = diagnostics.at("errors").as_object();
    EXPECT_EQ(errors.size(), 1u) << json::serialize(errors);
    EXPECT_EQ(errors.at("org.example.blank").as_string(), "IllegalStateException: No application icon");
}

TEST_F(IconsTest, Helper) {
    select(testing::kPhone);
    // The program hangs once: the helper times out after 12 s and the APK route takes over.
    bench_.phone.ctl(std::string("fault command 'shell ") + kIconCommand + " org' hang times=1");
    const auto found = icon_map(kWithIcons);
    EXPECT_EQ(found.size(), kWithIcons.size());
    const json::object diagnostics = icon_diagnostics();
    EXPECT_EQ(diagnostics.at("errors").as_object().at("helper").as_string(), "TimeoutError");
    EXPECT_EQ(diagnostics.at("apkFallbacks").to_number<int>(), 6);
}

TEST_F(IconsTest, Batches) {
    select(kOldPhone);
    std::vector<std::string> all = kWithIcons;
    all.push_back("org.example.blank");
    // The first batch of six hangs past its 6 s; the last one still runs.
    bench_.phone.ctl(std::string("fault command 'shell ") + kIconCommand + " --apk' hang times=1");
    const auto found = icon_map(all);
    EXPECT_EQ(count(std::string(kIconCommand) + " --apk"), 2u);
    json::object diagnostics = icon_diagnostics();
    EXPECT_EQ(diagnostics.at("errors").as_object().at("apkFallback").as_string(), "TimeoutError");
    EXPECT_EQ(diagnostics.at("apkFallbacks").to_number<std::size_t>(), found.size());
    EXPECT_LE(found.size(), 1u);
    // Failures are not remembered: the next request tries the rest again.
    EXPECT_EQ(icon_map(all).size(), kWithIcons.size());
    EXPECT_EQ(icon_diagnostics().at("apkFallbacks").to_number<std::size_t>(), kWithIcons.size());
}

TEST_F(IconsTest, Gone) {
    select(testing::kPhone);
    // Uninstalled after the listing: the program and pm path both fail for it; the request does not.
    testing::run_command("'" + bench_.phone.adb().string() + "' -s " + testing::kPhone + " uninstall org.example.chat");
    const auto found = icon_map({"org.example.chat", "org.example.notes"});
    EXPECT_EQ(found.size(), 1u);
    EXPECT_TRUE(found.contains("org.example.notes"));
    EXPECT_EQ(count(std::string(testing::kPhone) + " shell pm path org.example.chat"), 1u);
    EXPECT_EQ(count("--apk"), 0u);
    EXPECT_EQ(icon_diagnostics().at("errors").as_object().at("org.example.chat").as_string(),
              "NameNotFoundException: org.example.chat");
}

TEST_F(IconsTest, Reset) {
    select(testing::kPhone);
    EXPECT_EQ(icon_map({"org.example.notes", "org.example.blank"}).size(), 1u);
    EXPECT_EQ(icon_diagnostics().at("cached").to_number<int>(), 1);
    // Connecting again, even to the same phone, forgets icons, errors and the pushed program.
    ASSERT_EQ(bench_.bridge->post("/api/connect", R"({"endpoint": ")" + testing::kPhone + "\"}").status, 200u);
    const json::object diagnostics = icon_diagnostics();
    EXPECT_EQ(diagnostics.at("cached").to_number<int>(), 0);
    EXPECT_TRUE(diagnostics.at("errors").as_object().empty());
    EXPECT_EQ(diagnostics.at("apkFallbacks").to_number<int>(), 0);
    EXPECT_EQ(icon_map({"org.example.notes"}).size(), 1u);
    EXPECT_EQ(program_pushes(), 2u);
    EXPECT_EQ(count(" push "), 4u);  // the server component again too
}

TEST_F(IconsTest, NoProgram) {
    select(testing::kPhone);
    fs::remove(bench_.bridge->root() / "vendor" / "phone-icons-v3.jar");
    EXPECT_NE(refusal(R"({"packages": ["org.example.notes"]})").find("No such file or directory"), std::string::npos);
    EXPECT_EQ(count(kIconCommand), 0u);
    // A failed push is tried again.
    testing::write_text(bench_.bridge->root() / "vendor" / "phone-icons-v3.jar", "phone icon program");
    EXPECT_EQ(icon_map({"org.example.notes"}).size(), 1u);
}

}  // namespace
}  // namespace calvorinth::bridge
