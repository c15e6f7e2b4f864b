#include "device_parsers.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace calvorinth::bridge {

// Readable failure messages.
void PrintTo(const Device& d, std::ostream* os) { *os << "{" << d.endpoint << ", " << d.label << "}"; }
void PrintTo(const Service& s, std::ostream* os) { *os << "{" << s.name << ", " << s.endpoint << "}"; }
void PrintTo(const AppEntry& a, std::ostream* os) { *os << "{" << a.label << ", " << a.package << "}"; }
void PrintTo(const Battery& b, std::ostream* os) {
    *os << "{" << (b.level ? std::to_string(*b.level) : "null") << ", " << b.charging << "}";
}

namespace {

namespace json = boost::json;

// ---- adb devices -l / adb mdns services ----

// As adb prints it: serial padded to 22 columns, then the state and the details.
constexpr const char* kDevicesMixed =
    "List of devices attached\n"
    "192.168.1.65:45173     device product:oriole model:Pixel_6 device:oriole transport_id:4\n"
    "R58N12ABCDE            device usb:1-1 product:a52qnsxx model:SM_A525F device:a52q transport_id:3\n"
    "192.168.1.80:37011     offline transport_id:6\n"
    "192.168.1.81:40001     unauthorized transport_id:7\n"
    "192.168.1.82:41234     authorizing transport_id:8\n"
    "\n";

constexpr const char* kMdnsOpenscreen =
    "List of discovered mdns services\n"
    "adb-R58N12ABCDE-Ab1Cd2\t_adb-tls-connect._tcp\t192.168.1.5:37123\n"
    "adb-R58N12ABCDE-Ab1Cd2\t_adb-tls-pairing._tcp\t192.168.1.5:41235\n"
    "\n";

struct WifiCase {
    const char* name;
    std::string devices;
    std::string mdns;
    std::vector<Device> expected;
};

void PrintTo(const WifiCase& c, std::ostream* os) { *os << c.name; }

class ConnectedWifiDevicesTest : public testing::TestWithParam<WifiCase> {};

TEST_P(ConnectedWifiDevicesTest, ListsOnlineWifiPhones) {
    const WifiCase& c = GetParam();
    EXPECT_EQ(connected_wifi_devices(c.devices, c.mdns), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, ConnectedWifiDevicesTest,
    testing::Values(
        WifiCase{"NoDevices", "List of devices attached\n\n", kMdnsOpenscreen, {}},
        WifiCase{"EmptyOutputs", "", "", {}},
        // USB, offline, unauthorised and authorising phones are skipped.
        WifiCase{"MixedStates", kDevicesMixed, "", {{"192.168.1.65:45173", "Pixel 6"}}},
        WifiCase{"NoModelField",
                 "List of devices attached\n"
                 "192.168.1.65:45173     device transport_id:2\n\n",
                 "",
                 {{"192.168.1.65:45173", "HP Android"}}},
        // An empty model names nothing.
        WifiCase{"EmptyModelField",
                 "List of devices attached\n"
                 "192.168.1.65:45173     device model: transport_id:2\n"
                 "192.168.1.66:45173     device model:__ transport_id:3\n\n",
                 "",
                 {{"192.168.1.65:45173", "HP Android"}, {"192.168.1.66:45173", "HP Android"}}},
        // The first field that begins with "model:" gives the label.
        WifiCase{"FirstModelField",
                 "List of devices attached\n"
                 "192.168.1.65:45173     device product:model:x model:Galaxy_A52_5G model:Other "
                 "transport_id:2\n",
                 "",
                 {{"192.168.1.65:45173", "Galaxy A52 5G"}}},
        // A phone connected through its mDNS name is listed under the advertised address.
        WifiCase{"AdvertisedNameWithServiceSuffix",
                 "List of devices attached\n"
                 "adb-R58N12ABCDE-Ab1Cd2._adb-tls-connect._tcp device product:a52qnsxx "
                 "model:SM_A525F device:a52q transport_id:5\n\n",
                 kMdnsOpenscreen,
                 {{"192.168.1.5:37123", "SM A525F"}}},
        WifiCase{"AdvertisedNameAlone",
                 "List of devices attached\n"
                 "adb-R58N12ABCDE-Ab1Cd2 device model:SM_A525F transport_id:5\n",
                 kMdnsOpenscreen,
                 {{"192.168.1.5:37123", "SM A525F"}}},
        // Older adb (Bonjour) writes a trailing dot after the type and the serial.
        WifiCase{"TrailingDots",
                 "List of devices attached\n"
                 "adb-R58N12ABCDE-Ab1Cd2._adb-tls-connect._tcp. device model:SM_A525F transport_id:5\n",
                 "List of discovered mdns services\n"
                 "adb-R58N12ABCDE-Ab1Cd2.\t_adb-tls-connect._tcp.\t192.168.1.5:37123\n",
                 {{"192.168.1.5:37123", "SM A525F"}}},
        // Only the connect service names an address the bridge may use.
        WifiCase{"PairingServiceDoesNotResolve",
                 "List of devices attached\n"
                 "adb-R58N12ABCDE-Ab1Cd2._adb-tls-connect._tcp device transport_id:5\n",
                 "List of discovered mdns services\n"
                 "adb-R58N12ABCDE-Ab1Cd2\t_adb-tls-pairing._tcp\t192.168.1.5:41235\n",
                 {}},
        WifiCase{"AdvertisedPublicAddressIgnored",
                 "List of devices attached\n"
                 "adb-R58N12ABCDE-Ab1Cd2 device transport_id:5\n",
                 "List of discovered mdns services\n"
                 "adb-R58N12ABCDE-Ab1Cd2\t_adb-tls-connect._tcp\t8.8.8.8:37123\n",
                 {}},
        WifiCase{"LaterMdnsLineWins",
                 "List of devices attached\n"
                 "adb-R58N12ABCDE-Ab1Cd2 device transport_id:5\n",
                 "List of discovered mdns services\n"
                 "adb-R58N12ABCDE-Ab1Cd2\t_adb-tls-connect._tcp\t192.168.1.5:37123\n"
                 "adb-R58N12ABCDE-Ab1Cd2\t_adb-tls-connect._tcp\t192.168.1.5:40000\n",
                 {{"192.168.1.5:40000", "HP Android"}}},
        // A serial that is not a usable address and not advertised (USB, public address).
        WifiCase{"UnusableSerials",
                 "List of devices attached\n"
                 "emulator-5554          device product:sdk_gphone64 model:sdk_gphone64_x86_64 transport_id:1\n"
                 "8.8.8.8:5555           device model:Remote transport_id:2\n"
                 "192.168.1.65:70000     device model:BadPort transport_id:3\n",
                 kMdnsOpenscreen,
                 {}},
        WifiCase{"NoPermissions",
                 "List of devices attached\n"
                 "192.168.1.65:45173     no permissions (missing udev rules? user is in the plugdev "
                 "group); see [http://developer.android.com/tools/device.html] transport_id:1\n",
                 "",
                 {}},
        // One entry per address, the later line winning; sorted as text, so .100 before .9.
        WifiCase{"SortedByAddressTextLaterWins",
                 "List of devices attached\n"
                 "192.168.1.9:5555       device model:Old_Name transport_id:1\n"
                 "192.168.1.100:5555     device model:Tablet transport_id:2\n"
                 "192.168.1.9:5555       device model:New_Name transport_id:3\n",
                 "",
                 {{"192.168.1.100:5555", "Tablet"}, {"192.168.1.9:5555", "New Name"}}},
        WifiCase{"WindowsLineEndings",
                 "List of devices attached\r\n"
                 "192.168.1.65:45173     device product:oriole model:Pixel_6 transport_id:4\r\n\r\n",
                 "List of discovered mdns services\r\n"
                 "adb-X\t_adb-tls-connect._tcp\t192.168.1.5:37123\r\n",
                 {{"192.168.1.65:45173", "Pixel 6"}}},
        // Fields are split on any whitespace, as str.split() does.
        WifiCase{"UnicodeWhitespace",
                 "192.168.1.65:45173\xC2\xA0" "device\xE2\x80\x83" "model:Pixel_6\x0b" "transport_id:4\n",
                 "",
                 {{"192.168.1.65:45173", "Pixel 6"}}},
        WifiCase{"LabelCutTo80Characters",
                 "List of devices attached\n"
                 "192.168.1.65:45173     device model:" + std::string(100, 'M') + " transport_id:4\n",
                 "",
                 {{"192.168.1.65:45173", std::string(80, 'M')}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ConnectedWifiDevices, LabelIsCutByCharactersNotBytes) {
    // 79 ASCII characters and then "é" (two bytes) end exactly at 80 characters.
    const std::string model = std::string(79, 'A') + "\xC3\xA9" + "XYZ";
    const auto devices = connected_wifi_devices(
        "List of devices attached\n192.168.1.65:45173     device model:" + model + "\n", "");
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].label, std::string(79, 'A') + "\xC3\xA9");
}

TEST(AdvertisedServices, KeepsServicesOfTheAskedType) {
    const std::string mdns =
        "List of discovered mdns services\n"
        "adb-R58N12ABCDE-Ab1Cd2\t_adb-tls-connect._tcp\t192.168.1.5:37123\n"
        "adb-R58N12ABCDE-Ab1Cd2\t_adb-tls-pairing._tcp\t192.168.1.5:41235\n"
        "studio-Xy9_z.\t_adb-tls-pairing._tcp.\t192.168.1.7:39001\n"
        "\n";
    EXPECT_EQ(advertised_services(mdns, "_adb-tls-connect._tcp"),
              (std::vector<Service>{{"adb-R58N12ABCDE-Ab1Cd2", "192.168.1.5:37123"}}));
    EXPECT_EQ(advertised_services(mdns, "_adb-tls-pairing._tcp"),
              (std::vector<Service>{{"adb-R58N12ABCDE-Ab1Cd2", "192.168.1.5:41235"},
                                    {"studio-Xy9_z", "192.168.1.7:39001"}}));
}

struct ServiceLineCase {
    const char* name;
    std::string line;
    bool kept;
};

void PrintTo(const ServiceLineCase& c, std::ostream* os) { *os << c.name; }

class AdvertisedServiceLineTest : public testing::TestWithParam<ServiceLineCase> {};

TEST_P(AdvertisedServiceLineTest, ChecksNameAndAddress) {
    const ServiceLineCase& c = GetParam();
    const auto services =
        advertised_services("List of discovered mdns services\n" + c.line + "\n", "_adb-tls-connect._tcp");
    EXPECT_EQ(services.size(), c.kept ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, AdvertisedServiceLineTest,
    testing::Values(
        ServiceLineCase{"Plain", "adb-R58N12ABCDE-Ab1Cd2\t_adb-tls-connect._tcp\t192.168.1.5:37123", true},
        ServiceLineCase{"SpacesInsteadOfTabs", "  adb-R58\t _adb-tls-connect._tcp   192.168.1.5:37123  ", true},
        ServiceLineCase{"Name128", std::string(128, 'n') + "\t_adb-tls-connect._tcp\t192.168.1.5:1", true},
        ServiceLineCase{"Name129", std::string(129, 'n') + "\t_adb-tls-connect._tcp\t192.168.1.5:1", false},
        ServiceLineCase{"NameOnlyDots", "...\t_adb-tls-connect._tcp\t192.168.1.5:1", false},
        ServiceLineCase{"NameWithSlash", "adb/x\t_adb-tls-connect._tcp\t192.168.1.5:1", false},
        ServiceLineCase{"NameNonAscii", "adb-\xC3\xBC\t_adb-tls-connect._tcp\t192.168.1.5:1", false},
        ServiceLineCase{"NameWithSpace", "Pixel 7\t_adb-tls-connect._tcp\t192.168.1.5:1", false},
        ServiceLineCase{"LoopbackAddress", "adb-x\t_adb-tls-connect._tcp\t127.0.0.1:5555", false},
        ServiceLineCase{"NoPort", "adb-x\t_adb-tls-connect._tcp\t192.168.1.5", false},
        ServiceLineCase{"FourFields", "adb-x\t_adb-tls-connect._tcp\t192.168.1.5:1\textra", false},
        ServiceLineCase{"OtherType", "adb-x\t_adb._tcp\t192.168.1.5:1", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AdvertisedServices, OncePerNameAndAddressInFirstSeenOrder) {
    const std::string mdns =
        "List of discovered mdns services\n"
        "adb-B\t_adb-tls-connect._tcp\t192.168.1.6:5000\n"
        "adb-A\t_adb-tls-connect._tcp\t192.168.1.5:5000\n"
        "adb-B.\t_adb-tls-connect._tcp.\t192.168.1.6:5000\n"
        "adb-B\t_adb-tls-connect._tcp\t192.168.1.6:5001\n"
        "adb-C\t_adb-tls-connect._tcp\t192.168.1.5:5000\n";
    EXPECT_EQ(advertised_services(mdns, kAdbConnectService),
              (std::vector<Service>{{"adb-B", "192.168.1.6:5000"},
                                    {"adb-A", "192.168.1.5:5000"},
                                    {"adb-B", "192.168.1.6:5001"},
                                    {"adb-C", "192.168.1.5:5000"}}));
}

TEST(AdvertisedServices, StopsAt64Entries) {
    std::string mdns = "List of discovered mdns services\n";
    for (int i = 0; i < 70; ++i) {
        mdns += "adb-" + std::to_string(i) + "\t_adb-tls-connect._tcp\t192.168.1.5:" +
                std::to_string(1000 + i) + "\n";
    }
    const auto services = advertised_services(mdns, kAdbConnectService);
    ASSERT_EQ(services.size(), 64u);
    EXPECT_EQ(services.front().name, "adb-0");
    EXPECT_EQ(services.back().name, "adb-63");
}

TEST(DevicesReply, AdvertisedPhonesAlreadyConnectedAreNotNearby) {
    const std::string devices_output =
        "List of devices attached\n"
        "192.168.1.5:37123      device product:a52qnsxx model:SM_A525F transport_id:5\n\n";
    const std::string mdns =
        "List of discovered mdns services\n"
        "adb-R58N12ABCDE-Ab1Cd2\t_adb-tls-connect._tcp\t192.168.1.5:37123\n"
        "adb-OTHERPHONE-Zz9\t_adb-tls-connect._tcp\t192.168.1.77:40111\n"
        "adb-OTHERPHONE-Zz9-2\t_adb-tls-connect._tcp\t192.168.1.77:40111\n"
        "adb-OTHERPHONE-Zz9\t_adb-tls-pairing._tcp\t192.168.1.77:39999\n\n";
    const auto reply = devices_reply(connected_wifi_devices(devices_output, mdns),
                                     advertised_services(mdns, kAdbConnectService));
    EXPECT_EQ(json::serialize(reply),
              R"({"devices":[{"endpoint":"192.168.1.5:37123","label":"SM A525F"}],)"
              R"("nearby":[{"endpoint":"192.168.1.77:40111","label":"Android","online":false}]})");
}

TEST(DevicesReply, EmptyListsStayArrays) {
    EXPECT_EQ(json::serialize(devices_reply({}, {})), R"({"devices":[],"nearby":[]})");
}

TEST(ServiceJson, KeyOrder) {
    EXPECT_EQ(json::serialize(to_json(Service{"adb-x", "192.168.1.5:1"})),
              R"({"name":"adb-x","endpoint":"192.168.1.5:1"})");
}

// ---- dumpsys battery ----

constexpr const char* kBatteryAndroid14 =
    "Current Battery Service state:\n"
    "  AC powered: false\n"
    "  USB powered: true\n"
    "  Wireless powered: false\n"
    "  Dock powered: false\n"
    "  Max charging current: 500000\n"
    "  Max charging voltage: 5000000\n"
    "  Charge counter: 3270000\n"
    "  status: 2\n"
    "  health: 2\n"
    "  present: true\n"
    "  level: 85\n"
    "  scale: 100\n"
    "  voltage: 4352\n"
    "  temperature: 274\n"
    "  technology: Li-ion\n"
    "  Charging state: 1\n"
    "  Charging policy: 1\n";

// Older form, after `dumpsys battery set level 50`, unplugged.
constexpr const char* kBatteryAndroid11Stopped =
    "Current Battery Service state:\n"
    "  (UPDATES STOPPED -- use 'reset' to restart)\n"
    "  AC powered: false\n"
    "  USB powered: false\n"
    "  Wireless powered: false\n"
    "  Max charging current: 0\n"
    "  Max charging voltage: 0\n"
    "  Charge counter: 1990000\n"
    "  status: 3\n"
    "  health: 2\n"
    "  present: true\n"
    "  level: 50\n"
    "  scale: 100\n"
    "  voltage: 3870\n"
    "  temperature: 250\n"
    "  technology: Li-ion\n";

std::string battery(const std::string& level, const std::string& scale, const std::string& status) {
    return "Current Battery Service state:\n  status: " + status + "\n  level: " + level +
           "\n  scale: " + scale + "\n";
}

struct BatteryCase {
    const char* name;
    std::string output;
    Battery expected;
};

void PrintTo(const BatteryCase& c, std::ostream* os) { *os << c.name; }

class ParseBatteryTest : public testing::TestWithParam<BatteryCase> {};

TEST_P(ParseBatteryTest, ReadsLevelAndCharging) {
    EXPECT_EQ(parse_battery(GetParam().output), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, ParseBatteryTest,
    testing::Values(
        BatteryCase{"Android14Charging", kBatteryAndroid14, {85, true}},
        BatteryCase{"Android11Discharging", kBatteryAndroid11Stopped, {50, false}},
        BatteryCase{"WindowsLineEndings", "Current Battery Service state:\r\n  status: 5\r\n  level: 100\r\n  scale: 100\r\n", {100, true}},
        BatteryCase{"HalfScale", battery("50", "200", "3"), {25, false}},
        // level * 100 / scale rounds half to even.
        BatteryCase{"TieRoundsDownToEven", battery("1", "200", "3"), {0, false}},
        BatteryCase{"TieRoundsUpToEven", battery("3", "200", "3"), {2, false}},
        BatteryCase{"TieToEvenTwo", battery("5", "200", "3"), {2, false}},
        BatteryCase{"RoundsNearest", battery("2", "3", "3"), {67, false}},
        BatteryCase{"FullCounts", battery("100", "100", "5"), {100, true}},
        BatteryCase{"NotCharging", battery("80", "100", "4"), {80, false}},
        BatteryCase{"UnknownStatus", battery("80", "100", "1"), {80, false}},
        BatteryCase{"EmptyBattery", battery("0", "100", "2"), {0, true}},
        BatteryCase{"LargestScale", battery("10000", "10000", "2"), {100, true}},
        BatteryCase{"ScaleZero", battery("0", "0", "2"), {std::nullopt, false}},
        BatteryCase{"ScaleTooLarge", battery("5", "10001", "2"), {std::nullopt, false}},
        BatteryCase{"NegativeScale", battery("-5", "-100", "2"), {std::nullopt, false}},
        BatteryCase{"LevelAboveScale", battery("101", "100", "2"), {std::nullopt, false}},
        BatteryCase{"NegativeLevel", battery("-1", "100", "2"), {std::nullopt, false}},
        BatteryCase{"HugeLevel", battery("99999999999999999999999", "100", "2"), {std::nullopt, false}},
        BatteryCase{"NoScale", "  status: 2\n  level: 85\n", {std::nullopt, false}},
        BatteryCase{"NoLevel", "  status: 2\n  scale: 100\n", {std::nullopt, false}},
        BatteryCase{"NoStatus", "  level: 85\n  scale: 100\n", {85, false}},
        BatteryCase{"Empty", "", {std::nullopt, false}},
        BatteryCase{"AdbError", "cmd: Can't find service: battery\n", {std::nullopt, false}},
        // The last value of a repeated key counts.
        BatteryCase{"RepeatedKeyLastWins", "  level: 10\n  scale: 100\n  level: 90\n  status: 2\n  status: 3\n", {90, false}},
        // Only whole "key: integer" lines count.
        BatteryCase{"NotAnInteger", "  level: 85%\n  scale: 100\n", {std::nullopt, false}},
        BatteryCase{"FractionIgnored", "  level: 85.5\n  level: 40\n  scale: 100\n", {40, false}},
        BatteryCase{"SpaceBeforeColon", "  level : 85\n  scale: 100\n", {std::nullopt, false}},
        BatteryCase{"KeyPrefixDoesNotCount", "  Charging level: 85\n  scale: 100\n", {std::nullopt, false}},
        BatteryCase{"NoSpacesTrailingSpaces", "level:85   \nscale:100\n", {85, false}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BatteryJson, LevelNullWhenUnknown) {
    EXPECT_EQ(json::serialize(to_json(Battery{85, true})), R"({"level":85,"charging":true})");
    EXPECT_EQ(json::serialize(to_json(Battery{})), R"({"level":null,"charging":false})");
}

// ---- list_apps=true ----

// One entry as the scrcpy server logs it: marker, label padded to 30 columns, a space, the
// package; a label of 30 characters or more puts the package on the next line, after 34 spaces.
std::string server_entry(char marker, const std::string& label, const std::string& package) {
    std::string entry = std::string(" ") + marker + " " + label;
    entry += label.size() < 30 ? std::string(30 - label.size(), ' ') : "\n" + std::string(33, ' ');
    return entry + " " + package + "\n";
}

const std::string kAppListPixel =
    "[server] INFO: Device: [Google] google Pixel 7 (Android 14)\n"
    "[server] INFO: Processing Android apps... (this may take some time)\n"
    "[server] INFO: List of apps:\n" +
    server_entry('*', "Calendar", "com.google.android.calendar") +
    server_entry('*', "Chrome", "com.android.chrome") +
    server_entry('*', "Digital Wellbeing & parental controls", "com.google.android.apps.wellbeing") +
    server_entry('*', "Files by Google", "com.google.android.apps.nbu.files") +
    server_entry('-', "Signal", "org.thoughtcrime.securesms") +
    server_entry('-', "Tokopedia", "com.tokopedia.tkpd") +
    server_entry('-', "WhatsApp", "com.whatsapp") +
    server_entry('-', "mBCA", "com.bca");

struct AppsCase {
    const char* name;
    std::string output;
    std::vector<AppEntry> expected;
};

void PrintTo(const AppsCase& c, std::ostream* os) { *os << c.name; }

class ParseAppsTest : public testing::TestWithParam<AppsCase> {};

TEST_P(ParseAppsTest, ReadsEntriesSortedByLabel) {
    EXPECT_EQ(parse_apps(GetParam().output), GetParam().expected);
}

std::string app_lines(const std::vector<std::pair<std::string, std::string>>& apps) {
    std::string out = "[server] INFO: List of apps:\n";
    for (const auto& [label, package] : apps) out += " - " + label + "   " + package + "\n";
    return out;
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, ParseAppsTest,
    testing::Values(
        AppsCase{"Pixel",
                 kAppListPixel,
                 {{"Calendar", "com.google.android.calendar"},
                  {"Chrome", "com.android.chrome"},
                  {"Digital Wellbeing & parental controls", "com.google.android.apps.wellbeing"},
                  {"Files by Google", "com.google.android.apps.nbu.files"},
                  {"mBCA", "com.bca"},
                  {"Signal", "org.thoughtcrime.securesms"},
                  {"Tokopedia", "com.tokopedia.tkpd"},
                  {"WhatsApp", "com.whatsapp"}}},
        AppsCase{"NoApps", "[server] INFO: Device: [Google] google Pixel 7 (Android 14)\n"
                           "[server] INFO: List of apps:\n", {}},
        AppsCase{"ServerError",
                 "[server] ERROR: Exception on thread Thread[main,5,main]\n"
                 "java.lang.NoSuchMethodError: No virtual method getApplicationLabel\n"
                 "\tat com.genymobile.scrcpy.device.Device.listApps(Device.java:221)\n",
                 {}},
        AppsCase{"WindowsLineEndings",
                 "[server] INFO: List of apps:\r\n"
                 " - Signal                         org.thoughtcrime.securesms\r\n"
                 " * Calendar                       com.google.android.calendar\r\n",
                 {{"Calendar", "com.google.android.calendar"}, {"Signal", "org.thoughtcrime.securesms"}}},
        // 29 characters still fit the column: one padding space, then the separator.
        AppsCase{"Label29Characters",
                 " - Samsung Internet Browser Beta  com.sec.android.app.sbrowser.beta\n",
                 {{"Samsung Internet Browser Beta", "com.sec.android.app.sbrowser.beta"}}},
        AppsCase{"Label30Characters",
                 server_entry('-', "Samsung Internet Browser Betas", "com.sec.android.app.sbrowser.beta"),
                 {{"Samsung Internet Browser Betas", "com.sec.android.app.sbrowser.beta"}}},
        // A long label whose last word looks like a package still takes the next line's
        // package, not its own last word.
        AppsCase{"LongLabelEndingLikeAPackage",
                 server_entry('-', "Backup Helper for Tablets v2.5", "com.example.backup"),
                 {{"Backup Helper for Tablets v2.5", "com.example.backup"}}},
        // A package line with no label line before it is not an entry.
        AppsCase{"ContinuationWithoutLabel",
                 "[server] INFO: List of apps:\n"
                 "                                  com.example.orphan\n",
                 {}},
        AppsCase{"LongLabelAtEnd", " * Digital Wellbeing & parental controls\n", {}},
        // The label is the shortest text before the last word, trimmed.
        AppsCase{"LabelWithDotsAndSpaces",
                 " -   Maps  2.0   beta        com.example.maps\n",
                 {{"Maps  2.0   beta", "com.example.maps"}}},
        AppsCase{"TabsAndTrailingSpaces", "\t*\tGallery\tcom.sec.android.gallery3d   \n",
                 {{"Gallery", "com.sec.android.gallery3d"}}},
        AppsCase{"NoBreakSpaceTrimmed", " - Kalkulator\xC2\xA0    com.sec.android.app.popupcalculator\n",
                 {{"Kalkulator", "com.sec.android.app.popupcalculator"}}},
        AppsCase{"LinesThatAreNotEntries",
                 "- NoSpaceAfterPackage com.example.a:b\n"
                 "-Signal org.thoughtcrime.securesms\n"
                 " + Plus com.example.plus\n"
                 " - com.example.onlypackage\n"
                 " - Label com.example.x extra\n"
                 " - Label nodots\n"
                 "[server] WARN: Cannot get label of com.example.y\n",
                 {}},
        // The same package twice: one entry, with the later label, at the first place.
        AppsCase{"DuplicatePackageLaterLabelFirstPlace",
                 app_lines({{"Same", "com.example.first"},
                            {"Same", "com.example.second"},
                            {"Same", "com.example.first"},
                            {"Old name", "com.example.renamed"},
                            {"New name", "com.example.renamed"}}),
                 {{"New name", "com.example.renamed"},
                  {"Same", "com.example.first"},
                  {"Same", "com.example.second"}}},
        AppsCase{"CaseInsensitiveStable",
                 app_lines({{"b", "com.example.b"}, {"A", "com.example.upper"}, {"a", "com.example.lower"}}),
                 {{"A", "com.example.upper"}, {"a", "com.example.lower"}, {"b", "com.example.b"}}},
        // Full case folding: "ß" folds to "ss", so "Maße" sorts with "Masse", before "Mast".
        AppsCase{"SharpSFoldsToSs",
                 app_lines({{"Mast", "com.example.mast"}, {"Ma\xC3\x9F" "e", "com.example.masze"},
                            {"Masse", "com.example.masse"}}),
                 {{"Ma\xC3\x9F" "e", "com.example.masze"}, {"Masse", "com.example.masse"},
                  {"Mast", "com.example.mast"}}},
        // The "fi" ligature folds to "fi".
        AppsCase{"LigatureFolds",
                 app_lines({{"Fit", "com.example.fit"}, {"\xEF\xAC\x81le", "com.example.file"},
                            {"Fig", "com.example.fig"}}),
                 {{"Fig", "com.example.fig"}, {"\xEF\xAC\x81le", "com.example.file"},
                  {"Fit", "com.example.fit"}}},
        // Capital, small and final sigma fold alike, so their order is kept.
        AppsCase{"SigmaFormsEqual",
                 app_lines({{"\xCF\x82", "com.example.final"}, {"\xCE\xA3", "com.example.capital"},
                            {"\xCF\x83", "com.example.small"}}),
                 {{"\xCF\x82", "com.example.final"}, {"\xCE\xA3", "com.example.capital"},
                  {"\xCF\x83", "com.example.small"}}},
        // Non-Latin labels come after Latin ones (code point order).
        AppsCase{"CodePointOrder",
                 app_lines({{"\xE5\xBE\xAE\xE4\xBF\xA1", "com.tencent.mm"}, {"\xC3\x89" "cole", "com.example.ecole"},
                            {"Zoom", "us.zoom.videomeetings"}}),
                 {{"Zoom", "us.zoom.videomeetings"}, {"\xC3\x89" "cole", "com.example.ecole"},
                  {"\xE5\xBE\xAE\xE4\xBF\xA1", "com.tencent.mm"}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ParseApps, EqualLabelsKeepTheirOrderInLongLists) {
    // Enough entries that an unstable sort would reorder equal labels.
    std::vector<std::pair<std::string, std::string>> lines;
    std::vector<AppEntry> expected_same;
    for (int i = 0; i < 40; ++i) {
        const std::string label = i % 3 == 0 ? "SAME" : (i % 3 == 1 ? "same" : "Same");
        const std::string package = "com.example.p" + std::to_string(i);
        lines.emplace_back(label, package);
        expected_same.push_back({label, package});
        lines.emplace_back("Zed " + std::to_string(i), "com.example.z" + std::to_string(i));
    }
    const auto apps = parse_apps(app_lines(lines));
    ASSERT_EQ(apps.size(), 80u);
    EXPECT_EQ(std::vector<AppEntry>(apps.begin(), apps.begin() + 40), expected_same);
}

TEST(ServerVersionMismatch, NamesBothVersionsOrNothing) {
    const std::string thrown =
        "[server] ERROR: Exception on thread Thread[main,5,main]\njava.lang.IllegalArgumentException: "
        "The server version (4.1) does not match the client (5.0.1)\n\tat com.genymobile.scrcpy.Options.parse(Options.java:312)\n";
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {thrown, "Versi server scrcpy di HP (4.1) tidak cocok dengan penghubung (5.0.1). Pasang ulang paket Calvorinth."},
        {"The server version (10.2.3) does not match the client (5.0.1)", "Versi server scrcpy di HP (10.2.3) tidak cocok dengan penghubung (5.0.1). Pasang ulang paket Calvorinth."},
        {"The server version (4.1) does not match the client (5.0.1", std::nullopt},
        {"The server version (4.1; rm -rf /) does not match the client (5.0.1)", std::nullopt},
        {"The server version () does not match the client (5.0.1)", std::nullopt},
        {"[server] INFO: List of apps:\n - Maps   org.example.maps\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [output, expected] : cases) EXPECT_EQ(server_version_mismatch(output), expected) << output;
}

// A phone that floods the listing with empty lines: the first 20,000 lines are read, no more.
TEST(ParseApps, ReadsTheFirstTwentyThousandLines) {
    const std::string head = app_lines({{"Maps", "org.example.maps"}});  // two lines
    const std::string within = head + std::string(19997, '\n') + " - Notes   org.example.notes\n";
    EXPECT_EQ(parse_apps(within).size(), 2u);
    const std::string past = head + std::string(19998, '\n') + " - Notes   org.example.notes\n";
    EXPECT_EQ(parse_apps(past), (std::vector<AppEntry>{{"Maps", "org.example.maps"}}));
    EXPECT_EQ(parse_apps(head + std::string(8 << 20, '\n')).size(), 1u);
}

TEST(AppsReply, EntriesInOrderWithLabelThenPackage) {
    EXPECT_EQ(json::serialize(apps_reply({{"Calendar", "com.google.android.calendar"},
                                          {"Signal", "org.thoughtcrime.securesms"}})),
              R"({"apps":[{"label":"Calendar","package":"com.google.android.calendar"},)"
              R"({"label":"Signal","package":"org.thoughtcrime.securesms"}]})");
}

TEST(ForwardsTo, OnlyThisPhonesForwardsToTheRemote) {
    const std::string listed =
        "192.168.1.65:45173 tcp:38475 localabstract:scrcpy_0000002a\n"
        "192.168.1.70:5555 tcp:38476 localabstract:scrcpy_0000002a\n"
        "192.168.1.65:45173 tcp:38477 localabstract:scrcpy_0000002b\r\n"
        "192.168.1.65:45173 tcp:38478 localabstract:scrcpy_0000002a\r\n"
        "192.168.1.65:45173 localabstract:x localabstract:scrcpy_0000002a\n"
        "192.168.1.65:45173 tcp:38479\n"
        "garbage\n";
    EXPECT_EQ(forwards_to(listed, "192.168.1.65:45173", "localabstract:scrcpy_0000002a"),
              (std::vector<std::string>{"tcp:38475", "tcp:38478"}));
    EXPECT_TRUE(forwards_to("", "192.168.1.65:45173", "localabstract:scrcpy_0000002a").empty());
    EXPECT_TRUE(forwards_to(listed, "192.168.1.65", "localabstract:scrcpy_0000002a").empty());
}

}  // namespace
}  // namespace calvorinth::bridge
