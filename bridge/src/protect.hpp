#pragma once
// The protection every request passes before any handler runs: host, origin, preflight and
// token rules, and the cross-origin and security headers added to replies.

#include <boost/beast/http.hpp>

#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace calvorinth::bridge {

namespace http = boost::beast::http;

struct RequestFacts {
    http::verb method = http::verb::get;
    std::string path;                  // percent-decoded path
    std::string host;                  // the Host header
    std::optional<std::string> origin;  // the Origin header
    std::string session_header;        // X-Session
    std::string token_query;           // the `token` query parameter
};

struct AccessPolicy {
    std::string_view token;
    const std::set<std::string, std::less<>>& allowed_origins;
};

struct Protection {
    enum class Outcome { refuse, preflight, pass } outcome = Outcome::pass;
    bool external = false;
    std::string origin;               // the request's origin when external
    std::optional<http::status> status;  // for refusals
    std::string body;                 // for refusals
    std::string content_type;         // for refusals
    bool cors_on_refusal = false;     // the token refusal of an external request carries CORS
};

bool is_public_path(std::string_view path);

// Steps 1 to 5: decides whether the request may reach its handler.
Protection protect(const RequestFacts& request, const AccessPolicy& policy);

// Steps 7 and 8, applied to a reply the handler (or the preflight) produced.
void add_reply_headers(http::response_header<>& reply, const Protection& protection, std::string_view path,
                       const std::set<std::string, std::less<>>& allowed_origins, bool websocket_upgrade);

// Reads the facts protect needs from a request's header.
RequestFacts request_facts(const http::request_header<>& header);

}  // namespace calvorinth::bridge
