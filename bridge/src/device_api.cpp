#include "device_api.hpp"

#include "bridge.hpp"
#include "common/text.hpp"
#include "constants.hpp"
#include "failure.hpp"
#include "input_checks.hpp"

#include <filesystem>

namespace calvorinth::bridge {
namespace asio = boost::asio;
namespace {

constexpr auto kBatteryFresh = std::chrono::seconds(25);

asio::awaitable<Response> devices(RequestContext& context) {
    Bridge& bridge = context.bridge;
    auto held = co_await bridge.operation.lock();
    const std::string listed = co_await bridge.adb().run(arguments("devices", "-l"), 10s);
    std::string advertised;
    try {
        advertised = co_await bridge.adb().run(arguments("mdns", "services"), 5s);
    } catch (const UserFailure&) {
        advertised.clear();  // discovery is optional; an unusable mDNS answer counts as none
    }
    co_return json_reply(devices_reply(connected_wifi_devices(listed, advertised),
                                       advertised_services(advertised, kAdbConnectService)));
}

asio::awaitable<Response> connect(RequestContext& context) {
    Bridge& bridge = context.bridge;
    const json::object body = context.json_body();
    const json::value* requested = body.if_contains("endpoint");
    const std::string address = endpoint(requested ? *requested : json::value());

    auto held = co_await bridge.operation.lock();
    if (bridge.session_count() > 0 && address != bridge.serial)
        throw UserFailure("Tutup sesi lama sebelum mengganti alamat HP. Alamat yang sama dapat dihubungkan ulang.");
    const std::string said = co_await bridge.adb().run(arguments("connect", address), 12s);
    // `adb connect` exits 0 even when it failed; only the state tells. A phone ADB does not
    // know is named by the address the user gave, with ADB's own words in the diagnostics.
    const ProcessOutput state = co_await bridge.adb().capture(arguments("-s", address, "get-state"), 8s);
    if (state.exit_code != 0) {
        const std::string text = adb_failure_text(state.out, state.err);
        bridge.adb().failures().add("connect", std::string(trim(said)) + "\n" + text);
        const std::optional<std::string_view> explained = explained_adb_failure(text);
        if (!explained || *explained == text::kAdbPhoneGone)
            throw UserFailure("Tidak dapat terhubung ke " + address +
                                  ". Periksa IP:Port di menu Wireless debugging HP dan pastikan HP dan PC memakai Wi-Fi yang sama.",
                              "AdbError");
        throw UserFailure(std::string(*explained), "AdbError");
    }
    if (trim(state.out) != "device") throw UserFailure("HP belum siap. " + said, "AdbError");

    const bool changed = bridge.serial != address;
    bridge.serial = address;
    bridge.uploaded.erase(address);
    bridge.icons_pushed.erase(address);
    bridge.icon_cache.clear();
    bridge.icon_errors.clear();
    bridge.apk_fallbacks = 0;
    if (changed) {
        bridge.apps.clear();
        bridge.app_serial.clear();
    }
    co_return json_reply(json::object{{"serial", address}, {"message", std::string(trim(said))}});
}

// How ADB lists the selected phone: its state ("device" when usable), "offline" while ADB
// keeps a network phone it lost and tries it again, "missing" when ADB no longer lists it,
// "unknown" when ADB cannot tell, and "" without a phone.
asio::awaitable<std::string> phone_adb_state(Bridge& bridge) {
    if (bridge.serial.empty()) co_return "";
    try {
        const ProcessOutput state = co_await bridge.adb().capture(arguments("-s", bridge.serial, "get-state"), 3s, std::nullopt, 4096);
        if (state.exit_code == 0) co_return std::string(trim(state.out));
        const std::optional<std::string_view> explained = explained_adb_failure(state.err);
        if (explained == text::kAdbPhoneOffline) co_return "offline";
        if (explained == text::kAdbPhoneGone) co_return "missing";
        co_return "unknown";
    } catch (const UserFailure&) {
        co_return "unknown";
    } catch (const std::system_error&) {
        co_return "unknown";
    }
}

asio::awaitable<Response> state(RequestContext& context) {
    Bridge& bridge = context.bridge;
    const std::string adb_state = co_await phone_adb_state(bridge);
    std::error_code ec;
    const bool adb_found = std::filesystem::is_regular_file(bridge.adb().path(), ec);
    co_return json_reply(json::object{{"online", adb_state == "device"},
                                      {"adbState", adb_state},
                                      {"serial", bridge.serial},
                                      {"sessions", bridge.session_count()},
                                      {"version", kAppVersion},
                                      {"maxSessions", bridge.max_sessions},
                                      {"adb_found", adb_found},
                                      {"recoverable", bridge.recoverable_sessions()}});
}

json::object no_battery(const std::string& serial) {
    return json::object{{"serial", serial}, {"level", nullptr}, {"charging", false}};
}

asio::awaitable<Response> battery(RequestContext& context) {
    Bridge& bridge = context.bridge;
    auto held = co_await bridge.battery_lock.lock();
    if (bridge.serial.empty()) {
        bridge.battery_sample.reset();
        co_return json_reply(no_battery(""));
    }
    const auto now = std::chrono::steady_clock::now();
    if (bridge.battery_sample && bridge.battery_sample->serial == bridge.serial &&
        now - bridge.battery_sample->taken < kBatteryFresh)
        co_return json_reply(bridge.battery_sample->reply);

    const std::string phone = bridge.serial;
    Battery reading;
    try {
        reading = parse_battery(co_await bridge.adb().run(arguments("-s", phone, "shell", "dumpsys", "battery"), 3s));
    } catch (const UserFailure&) {
        reading = Battery{};
    } catch (const std::system_error&) {
        reading = Battery{};
    }
    if (bridge.serial != phone) {
        bridge.battery_sample.reset();
        co_return json_reply(no_battery(bridge.serial));
    }
    json::object reply = to_json(reading);
    reply["serial"] = phone;
    bridge.battery_sample = BatterySample{phone, std::chrono::steady_clock::now(), reply};
    co_return json_reply(reply);
}

asio::awaitable<Response> apps(RequestContext& context) {
    Bridge& bridge = context.bridge;
    auto held = co_await bridge.operation.lock();
    co_await bridge.ensure_server();
    const std::string phone = bridge.serial;
    std::string output;
    try {
        output = co_await bridge.adb().run(bridge.shell_args(arguments("list_apps=true", "cleanup=false")), 50s);
    } catch (const UserFailure& failure) {
        if (auto mismatch = server_version_mismatch(failure.what())) throw UserFailure(*mismatch, "VersionMismatch");
        throw;
    }
    std::vector<AppEntry> listed = parse_apps(output);
    if (auto mismatch = listed.empty() ? server_version_mismatch(output) : std::nullopt)
        throw UserFailure(*mismatch, "VersionMismatch");
    if (listed.empty())
        throw UserFailure("Daftar aplikasi belum dapat dibaca. " + std::string(last_code_points(output, 1000)));
    bridge.apps = std::move(listed);
    bridge.app_serial = phone;
    co_return json_reply(apps_reply(bridge.apps));
}

asio::awaitable<Response> settings(RequestContext& context) {
    Bridge& bridge = context.bridge;
    const json::object body = context.json_body();
    const json::value* requested = body.if_contains("maxSessions");
    const auto limit = number(requested ? *requested : json::value(), 5, 5);
    auto held = co_await bridge.lock.lock();
    if (bridge.session_count() > std::size_t(limit))
        throw UserFailure("Tutup sebagian sesi sebelum menurunkan batas jendela.");
    bridge.max_sessions = int(limit);
    co_return json_reply(json::object{{"maxSessions", bridge.max_sessions}});
}

json::array adb_failure_notes(const AdbFailures& failures) {
    json::array list;
    for (const AdbFailureNote& note : failures.list()) list.push_back(json::object{{"command", note.command}, {"text", note.text}});
    return list;
}

asio::awaitable<Response> diagnostics(RequestContext& context) {
    Bridge& bridge = context.bridge;
    co_return json_reply(json::object{
        {"version", kAppVersion},
        {"serial", bridge.serial},
        {"maxSessions", bridge.max_sessions},
        {"icons", json::object{{"reader", "apk-v3"},
                               {"cached", bridge.icon_cache.size()},
                               {"errors", bridge.icon_errors},
                               {"apkFallbacks", bridge.apk_fallbacks}}},
        {"backgroundCleanup", bridge.background_cleanup_records()},
        {"sessions", bridge.session_diagnostics()},
        {"adbFailures", adb_failure_notes(bridge.adb().failures())},
    });
}

}  // namespace

void add_device_routes(Router& router) {
    router.add(http::verb::get, "/api/devices", devices);
    router.add(http::verb::post, "/api/connect", connect);
    router.add(http::verb::get, "/api/state", state);
    router.add(http::verb::get, "/api/battery", battery);
    router.add(http::verb::get, "/api/apps", apps);
    router.add(http::verb::post, "/api/settings", settings);
    router.add(http::verb::get, "/api/diagnostics", diagnostics);
}

}  // namespace calvorinth::bridge
