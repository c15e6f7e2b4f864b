#include "session_api.hpp"

#include "bridge.hpp"
#include "failure.hpp"
#include "logging.hpp"
#include "session.hpp"
#include "session_socket.hpp"

namespace calvorinth::bridge {
namespace asio = boost::asio;
namespace {

// POST /api/sessions: reserves a session; its WebSocket starts it.
asio::awaitable<Response> create(RequestContext& context) {
    Bridge& bridge = context.bridge;
    const json::object body = context.json_body();
    SessionOptions options = session_request(body);
    if (bridge.serial.empty()) throw UserFailure("Hubungkan HP dahulu.");
    if (!options.mirror()) {
        const bool listed = bridge.app_serial == bridge.serial &&
                            std::any_of(bridge.apps.begin(), bridge.apps.end(),
                                        [&](const AppEntry& app) { return app.package == options.package; });
        if (!listed) throw UserFailure("Muat ulang daftar aplikasi HP sebelum membukanya.");
    }

    auto held = co_await bridge.lock.lock();
    if (bridge.sessions.size() >= static_cast<std::size_t>(bridge.max_sessions))
        throw UserFailure("Batas saat ini " + std::to_string(bridge.max_sessions) +
                          " jendela. Tutup satu aplikasi untuk membuka yang lain.");
    for (const auto& other : bridge.sessions)
        if (other->package == options.package) throw UserFailure("Aplikasi ini sudah dibuka. Gunakan jendelanya yang ada.");
    // Only one session plays sound; the phone's screen goes off only while no session mirrors it.
    const bool audio_taken = std::any_of(bridge.sessions.begin(), bridge.sessions.end(),
                                         [](const auto& s) { return s->audio; });
    const bool mirror_open = std::any_of(bridge.sessions.begin(), bridge.sessions.end(),
                                         [](const auto& s) { return s->mirror(); });
    options.audio = options.audio && !audio_taken;
    options.screen_off = !options.mirror() && !mirror_open;
    auto session = std::make_shared<Session>(bridge, std::move(options), bridge.serial);
    bridge.sessions.push_back(session);
    log::info("Session " + session->id + " reserved for " + session->package);
    co_return json_reply(json::object{{"id", session->id}, {"audio", session->audio}, {"options", options_object(*session)}});
}

// POST /api/sessions/{id}/stop: never fails.
asio::awaitable<Response> stop(RequestContext& context) {
    std::shared_ptr<Session> session = context.bridge.find_session(context.params.at(0));
    std::string cleanup = "already-closed";
    if (session) {
        try {
            if (auto channel = session->ws) co_await channel->close(boost::beast::websocket::close_code::normal);
        } catch (const std::exception& failure) {
            log::info(std::string("Closing the session socket failed: ") + failure.what());
        }
        co_await session->close();
        cleanup = session->background_cleanup;
    }
    co_return json_reply(json::object{{"message", "Sesi ditutup."}, {"backgroundCleanup", cleanup}});
}

// POST /api/sessions/{id}/settings.
asio::awaitable<Response> settings(RequestContext& context) {
    std::shared_ptr<Session> session = context.bridge.find_session(context.params.at(0));
    if (!session || session->closed) throw UserFailure("Sesi tidak tersedia.");
    const json::object body = context.json_body();
    co_return json_reply(co_await session->apply_settings(body));
}

}  // namespace

void add_session_routes(Router& router) {
    router.add(http::verb::post, "/api/sessions", create);
    router.add(http::verb::post, "/api/sessions/{id}/stop", stop);
    router.add(http::verb::post, "/api/sessions/{id}/settings", settings);
    router.add_socket("/ws/{id}", session_socket);
}

}  // namespace calvorinth::bridge
