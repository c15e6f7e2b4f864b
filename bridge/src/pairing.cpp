#include "pairing.hpp"

#include "bridge.hpp"
#include "common/base64.hpp"
#include "common/random.hpp"
#include "common/text.hpp"
#include "device_parsers.hpp"
#include "failure.hpp"
#include "input_checks.hpp"
#include "logging.hpp"
#include "qr_code.hpp"

#include <algorithm>
#include <cctype>

namespace calvorinth::bridge {
namespace asio = boost::asio;
namespace {

constexpr auto kQrLifetime = std::chrono::seconds(120);
constexpr std::string_view kPairingService = "_adb-tls-pairing._tcp";

constexpr std::string_view kCodeRefused = "Kode penyandingan harus 6 digit.";
constexpr std::string_view kPairFailed = "Penyandingan gagal. Periksa kode dan IP:Port penyandingan.";
constexpr std::string_view kSessionsOpen = "Tutup sesi aplikasi sebelum menyandingkan HP baru.";
constexpr std::string_view kNoRenderer = "Perbarui penghubung Calvorinth untuk memakai pairing QR.";
constexpr std::string_view kBadId = "Sesi pairing QR tidak valid.";
constexpr std::string_view kAmbiguous = "Layanan QR ambigu. Buat QR baru dan coba lagi.";
constexpr std::string_view kQrFailed =
    "Pairing QR gagal. Pastikan menu pemindai QR di HP masih terbuka, lalu buat QR baru.";

bool contains_ignoring_case(std::string_view text, std::string_view words) {
    const auto lower = [](unsigned char c) { return std::tolower(c); };
    return std::search(text.begin(), text.end(), words.begin(), words.end(),
                       [&](char a, char b) { return lower(static_cast<unsigned char>(a)) == lower(static_cast<unsigned char>(b)); }) !=
           text.end();
}

std::string_view host_of(std::string_view address) { return address.substr(0, address.rfind(':')); }

json::object state_reply(std::string_view state) { return json::object{{"state", state}}; }

json::object failed_reply(std::string_view message) {
    return json::object{{"state", "failed"}, {"message", message}};
}

// `pair ADDRESS` with the secret on standard input: it never appears in an argument.
asio::awaitable<bool> run_pair(Bridge& bridge, const std::string& address, const std::string& secret,
                               std::chrono::milliseconds timeout) {
    try {
        const std::string said = co_await bridge.adb().run(arguments("pair", address), timeout, secret + "\n");
        co_return contains_ignoring_case(said, "successfully paired");
    } catch (const UserFailure&) {
        co_return false;
    }
}

asio::awaitable<Response> pair(RequestContext& context) {
    Bridge& bridge = context.bridge;
    const json::object body = context.json_body();
    const json::value* requested = body.if_contains("endpoint");
    const std::string address = endpoint(requested ? *requested : json::value());
    const json::value* code = body.if_contains("code");
    const bool six_digits = code && code->is_string() && code->get_string().size() == 6 &&
                            std::all_of(code->get_string().begin(), code->get_string().end(),
                                        [](char c) { return c >= '0' && c <= '9'; });
    if (!six_digits) throw UserFailure(std::string(kCodeRefused));

    auto held = co_await bridge.operation.lock();
    if (!co_await run_pair(bridge, address, std::string(code->get_string()), std::chrono::seconds(20)))
        throw UserFailure(std::string(kPairFailed), "AdbError");
    log::info("Paired with " + address + ".");
    co_return json_reply(json::object{{"paired", true}});
}

asio::awaitable<Response> start(RequestContext& context) {
    Bridge& bridge = context.bridge;
    auto held = co_await bridge.pairing_lock.lock();
    if (bridge.session_count() > 0) throw UserFailure(std::string(kSessionsOpen));

    QrPairing pairing{secure_token(24), "studio-" + secure_hex(8), secure_hex(12),
                      std::chrono::steady_clock::now() + kQrLifetime};
    const std::string qr = qr_data_url(qr_pairing_text(pairing));
    if (qr.empty()) throw UserFailure(std::string(kNoRenderer));
    json::object reply{{"id", pairing.id}, {"qr", qr}, {"expiresIn", kQrLifetime.count()}};
    bridge.qr_pairing = std::move(pairing);
    co_return json_reply(reply);
}

// The page's handle of the current record, compared in constant time.
bool is_current(const Bridge& bridge, const json::value* id) {
    return bridge.qr_pairing && id && id->is_string() && constant_time_equal(id->get_string(), bridge.qr_pairing->id);
}

// Drops the record when it has run out; true when it did.
bool drop_if_expired(Bridge& bridge) {
    if (!bridge.qr_pairing || std::chrono::steady_clock::now() < bridge.qr_pairing->expires) return false;
    bridge.qr_pairing.reset();
    return true;
}

asio::awaitable<json::object> watch_for_phone(Bridge& bridge) {
    // The caller holds pairing_lock: the record stays in place while this runs.
    auto held = co_await bridge.operation.lock();
    if (drop_if_expired(bridge)) co_return state_reply("expired");
    const QrPairing pairing = *bridge.qr_pairing;
    const auto fail = [&bridge](std::string_view message) {
        bridge.qr_pairing.reset();
        return failed_reply(message);
    };

    std::string advertised;
    try {
        advertised = co_await bridge.adb().run(arguments("mdns", "services"), std::chrono::seconds(5));
    } catch (const UserFailure& failure) {
        log::warning(std::string("QR pairing: mDNS discovery failed (") + failure.kind() + ").");
        co_return fail(kQrFailed);
    }
    std::vector<Service> matching;
    for (Service& service : advertised_services(advertised, kPairingService))
        if (service.name == pairing.service) matching.push_back(std::move(service));
    if (matching.empty()) co_return state_reply("waiting");
    if (matching.size() > 1) {
        log::warning("QR pairing: " + std::to_string(matching.size()) + " phones advertise the same service; none chosen.");
        co_return fail(kAmbiguous);
    }
    if (drop_if_expired(bridge)) co_return state_reply("expired");

    const std::string address = matching.front().endpoint;
    const bool paired = co_await run_pair(bridge, address, pairing.password, std::chrono::seconds(15));
    bridge.qr_pairing.reset();  // the password is used once, whatever the outcome
    if (!paired) {
        log::warning("QR pairing with " + address + " failed.");
        co_return failed_reply(kQrFailed);
    }

    const std::string_view host = host_of(address);
    std::vector<std::string> endpoints;
    for (const Service& service : advertised_services(advertised, kAdbConnectService))
        if (host_of(service.endpoint) == host &&
            std::find(endpoints.begin(), endpoints.end(), service.endpoint) == endpoints.end())
            endpoints.push_back(service.endpoint);
    log::info("Paired by QR with " + address + ".");
    json::object reply{{"state", "paired"}, {"host", host}, {"endpoint", nullptr}};
    if (endpoints.size() == 1) reply["endpoint"] = endpoints.front();
    co_return reply;
}

asio::awaitable<Response> status(RequestContext& context) {
    Bridge& bridge = context.bridge;
    const json::object body = context.json_body();
    const json::value* id = body.if_contains("id");
    if (!id || !id->is_string() || id->get_string().size() < 16 || id->get_string().size() > 80)
        throw UserFailure(std::string(kBadId));

    auto held = co_await bridge.pairing_lock.lock();
    if (!is_current(bridge, id)) co_return json_reply(state_reply("expired"));
    if (drop_if_expired(bridge)) co_return json_reply(state_reply("expired"));
    co_return json_reply(co_await watch_for_phone(bridge));
}

asio::awaitable<Response> cancel(RequestContext& context) {
    Bridge& bridge = context.bridge;
    json::object body;
    try {
        body = context.json_body();
    } catch (const UserFailure&) {
        // Cancelling answers the same whatever was sent.
    }
    auto held = co_await bridge.pairing_lock.lock();
    if (is_current(bridge, body.if_contains("id"))) bridge.qr_pairing.reset();
    co_return json_reply(state_reply("cancelled"));
}

}  // namespace

std::string qr_pairing_text(const QrPairing& pairing) {
    return "WIFI:T:ADB;S:" + pairing.service + ";P:" + pairing.password + ";;";
}

std::string qr_data_url(const std::string& text) {
    const auto code = QrCode::encode(text);
    if (!code) return {};
    return "data:image/svg+xml;base64," + base64_encode(code->svg(4, 8));
}

void add_pairing_routes(Router& router) {
    router.add(http::verb::post, "/api/pair", pair);
    router.add(http::verb::post, "/api/pairing/start", start);
    router.add(http::verb::post, "/api/pairing/status", status);
    router.add(http::verb::post, "/api/pairing/cancel", cancel);
}

}  // namespace calvorinth::bridge
