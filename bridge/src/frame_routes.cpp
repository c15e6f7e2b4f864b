#include "frame_routes.hpp"

#include "bridge.hpp"
#include "common/atomic_file.hpp"
#include "common/text.hpp"
#include "constants.hpp"
#include "failure.hpp"
#include "origins.hpp"

#include <array>

namespace calvorinth::bridge {
namespace asio = boost::asio;
namespace {

struct ClientFile {
    std::string_view path;  // as requested, and as it lies in the bridge's folder
    std::string_view content_type;
};

constexpr std::string_view kJavaScript = "text/javascript; charset=utf-8";
constexpr std::array<ClientFile, 13> kClientFiles = {{
    {"/app.js", kJavaScript},
    {"/i18n.js", kJavaScript},
    {"/desktop.js", kJavaScript},
    {"/install.js", kJavaScript},
    {"/wifi.js", kJavaScript},
    {"/video-worker.js", kJavaScript},
    {"/audio-worklet.js", kJavaScript},
    {"/terminal.js", kJavaScript},
    {"/terminal.css", "text/css; charset=utf-8"},
    {"/desktop-mirror.js", kJavaScript},
    {"/vendor/xterm.js", kJavaScript},
    {"/vendor/xterm.css", "text/css; charset=utf-8"},
    {"/vendor/addon-fit.js", kJavaScript},
}};

std::string read_client_file(const Bridge& bridge, std::string_view relative) {
    std::string contents;
    if (!read_file(bridge.config().root / std::string(relative.substr(1)), contents))
        throw HttpRefusal(http::status::not_found, "404: Not Found");
    return contents;
}

// The origin a hand-over request came from: empty when absent or one of the local ones.
std::string external_origin(const RequestFacts& facts) {
    if (!facts.origin) return "";
    if (*facts.origin == "http://127.0.0.1:8766" || *facts.origin == "http://localhost:8766") return "";
    return *facts.origin;
}

asio::awaitable<Response> page(RequestContext& context) {
    std::string html = read_client_file(context.bridge, "/index.html");
    const std::string_view placeholder = "__TOKEN__";
    for (auto at = html.find(placeholder); at != std::string::npos; at = html.find(placeholder, at))
        html.replace(at, placeholder.size(), context.bridge.token()), at += context.bridge.token().size();
    co_return text_reply(http::status::ok, html, "text/html; charset=utf-8");
}

asio::awaitable<Response> health(RequestContext& context) {
    co_return json_reply(json::object{{"app", kAppName},
                                      {"version", kAppVersion},
                                      {"desktop", context.bridge.config().launcher_mode()}});
}

asio::awaitable<Response> authorize(RequestContext& context) {
    const json::object body = context.json_body();
    const std::string origin = external_origin(context.facts);
    auto code = json_string(body, "code");
    Bridge& bridge = context.bridge;
    if (origin.empty() || !https_origin(origin) || !code || !constant_time_equal(*code, bridge.token()))
        throw UserFailure(std::string(text::kAuthorizeRefused));
    bridge.allowed_origins.insert(origin);
    co_return json_reply(json::object{{"token", bridge.token()}, {"origin", origin}});
}

asio::awaitable<Response> desktop_link(RequestContext& context) {
    Bridge& bridge = context.bridge;
    const std::string origin = context.facts.origin.value_or("");
    // Anything unexpected, a malformed body included, is simply "not yet".
    json::value parsed;
    std::string state;
    if (!parse_json(context.request.body(), parsed) && parsed.is_object())
        state = json_string(parsed.get_object(), "state").value_or("");
    if (!bridge.desktop_link().consume(state, origin))
        co_return json_reply(json::object{{"pending", true}}, http::status::accepted);
    bridge.allowed_origins.insert(origin);
    co_return json_reply(json::object{{"token", bridge.token()}, {"origin", origin}});
}

asio::awaitable<Response> desktop_stop(RequestContext& context) {
    Bridge& bridge = context.bridge;
    if (!bridge.config().launcher_mode()) throw UserFailure(std::string(text::kNotLauncher));
    if (bridge.request_shutdown) bridge.request_shutdown(std::chrono::duration_cast<std::chrono::milliseconds>(kStopDelay));
    co_return json_reply(json::object{{"stopping", true}});
}

}  // namespace

void add_frame_routes(Router& router) {
    router.add(http::verb::get, "/", page);
    for (const auto& file : kClientFiles) {
        router.add(http::verb::get, std::string(file.path), [file](RequestContext& context) -> asio::awaitable<Response> {
            co_return text_reply(http::status::ok, read_client_file(context.bridge, file.path), file.content_type);
        });
    }
    router.add(http::verb::get, "/favicon.ico", [](RequestContext&) -> asio::awaitable<Response> {
        co_return Response{http::status::no_content, 11};
    });
    router.add(http::verb::get, "/api/health", health);
    router.add(http::verb::post, "/api/authorize", authorize);
    router.add(http::verb::post, "/api/desktop-link", desktop_link);
    router.add(http::verb::post, "/api/desktop-stop", desktop_stop);
}

}  // namespace calvorinth::bridge
