#include "protect.hpp"

#include "common/text.hpp"
#include "constants.hpp"
#include "origins.hpp"

#include <boost/url/parse.hpp>

#include <array>

namespace calvorinth::bridge {
namespace {

constexpr std::array<std::string_view, 2> kHosts = {"127.0.0.1:8766", "localhost:8766"};
constexpr std::array<std::string_view, 2> kLocalOrigins = {"http://127.0.0.1:8766", "http://localhost:8766"};
constexpr std::array<std::string_view, 18> kPublicPaths = {
    "/",          "/i18n.js",         "/app.js",          "/audio-worklet.js", "/video-worker.js",
    "/desktop.js", "/install.js",     "/wifi.js",         "/terminal.js",      "/terminal.css",
    "/desktop-mirror.js", "/vendor/xterm.js", "/vendor/xterm.css", "/vendor/addon-fit.js", "/favicon.ico",
    "/api/authorize", "/api/desktop-link", "/api/health"};

constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; worker-src 'self'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data:; connect-src 'self' http://127.0.0.1:8766 ws://127.0.0.1:8766 "
    "ws://localhost:8766; frame-ancestors 'none'";

template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& list, std::string_view value) {
    for (auto item : list)
        if (item == value) return true;
    return false;
}

bool hand_over_path(std::string_view path) { return path == "/api/authorize" || path == "/api/desktop-link"; }

Protection refuse(http::status status, std::string_view body, std::string_view content_type) {
    Protection result;
    result.outcome = Protection::Outcome::refuse;
    result.status = status;
    result.body = body;
    result.content_type = content_type;
    return result;
}

}  // namespace

bool is_public_path(std::string_view path) { return one_of(kPublicPaths, path); }

Protection protect(const RequestFacts& request, const AccessPolicy& policy) {
    if (!one_of(kHosts, request.host)) return refuse(http::status::forbidden, text::kHostRefused, "text/plain; charset=utf-8");

    const bool external = request.origin && !one_of(kLocalOrigins, *request.origin);
    if (external) {
        const std::string& origin = *request.origin;
        if (!https_origin(origin) || (!hand_over_path(request.path) && !policy.allowed_origins.contains(origin)))
            return refuse(http::status::forbidden, text::kOriginRefused, "text/plain; charset=utf-8");
    }

    Protection result;
    result.external = external;
    if (external) result.origin = *request.origin;

    if (request.method == http::verb::options) {
        result.outcome = Protection::Outcome::preflight;
        return result;
    }

    if (!is_public_path(request.path)) {
        std::string_view supplied = request.path.starts_with("/ws/") ? request.token_query : request.session_header;
        if (!constant_time_equal(supplied, policy.token)) {
            Protection refused = refuse(http::status::forbidden,
                                        std::string(R"({"error": ")") + std::string(text::kTokenRefused) + "\"}",
                                        "application/json; charset=utf-8");
            refused.external = external;
            refused.origin = result.origin;
            refused.cors_on_refusal = external;
            return refused;
        }
    }
    result.outcome = Protection::Outcome::pass;
    return result;
}

void add_reply_headers(http::response_header<>& reply, const Protection& protection, std::string_view path,
                       const std::set<std::string, std::less<>>& allowed_origins, bool websocket_upgrade) {
    if (protection.external &&
        (allowed_origins.contains(protection.origin) || hand_over_path(path))) {
        reply.set(http::field::access_control_allow_origin, protection.origin);
        reply.set(http::field::vary, "Origin");
        reply.set(http::field::access_control_allow_methods, "GET, POST, OPTIONS");
        reply.set(http::field::access_control_allow_headers, "Content-Type, X-Session, X-Phone-Serial");
        reply.set("Access-Control-Allow-Private-Network", "true");
    }
    if (websocket_upgrade) return;
    reply.set(http::field::cache_control, "no-store");
    reply.set("X-Content-Type-Options", "nosniff");
    reply.set("X-Frame-Options", "DENY");
    reply.set("Content-Security-Policy", kContentSecurityPolicy);
}

RequestFacts request_facts(const http::request_header<>& header) {
    RequestFacts facts;
    facts.method = header.method();
    facts.host = std::string(header[http::field::host]);
    if (auto it = header.find(http::field::origin); it != header.end()) facts.origin = std::string(it->value());
    facts.session_header = std::string(header["X-Session"]);

    auto target = boost::urls::parse_origin_form(header.target());
    if (target) {
        facts.path = target->path();
        auto params = target->params();
        if (auto it = params.find("token"); it != params.end()) facts.token_query = (*it).value;
    } else {
        facts.path = std::string(header.target());
    }
    if (facts.path.empty()) facts.path = "/";
    return facts;
}

}  // namespace calvorinth::bridge
