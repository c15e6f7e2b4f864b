#include "protect.hpp"

#include "origins.hpp"

#include <gtest/gtest.h>

namespace calvorinth::bridge {
namespace {

const std::string kToken = "tok_0123456789abcdefghijklmnopqrstuvwxyzABCD";

struct Case {
    const char* name;
    http::verb method;
    std::string path;
    std::string host;
    std::optional<std::string> origin;
    std::string session;      // X-Session
    std::string token_query;  // ?token=
    Protection::Outcome outcome;
    unsigned status;  // for refusals
    std::string body_contains;
    bool cors_on_refusal;
};

const Protection::Outcome kPass = Protection::Outcome::pass;
const Protection::Outcome kRefuse = Protection::Outcome::refuse;
const Protection::Outcome kPreflight = Protection::Outcome::preflight;
const std::string kAllowed = "https://allowed.example";
const std::string kHostRefused = "Host ditolak.";
const std::string kOriginRefused = "Website belum diizinkan. Sambungkan penghubung memakai kode lokal.";
const std::string kTokenRefused = "Sesi berubah. Sambungkan ulang penghubung atau muat ulang halaman lokal.";

const std::vector<Case> kCases = {
    {"public page, local", http::verb::get, "/", "127.0.0.1:8766", {}, "", "", kPass, 0, "", false},
    {"localhost host", http::verb::get, "/api/health", "localhost:8766", {}, "", "", kPass, 0, "", false},
    {"host without port", http::verb::get, "/api/health", "127.0.0.1", {}, "", "", kRefuse, 403, kHostRefused, false},
    {"other host same port", http::verb::get, "/", "evil.example:8766", {}, "", "", kRefuse, 403, kHostRefused, false},
    {"empty host", http::verb::get, "/", "", {}, "", "", kRefuse, 403, kHostRefused, false},
    {"host refused before token", http::verb::get, "/api/state", "127.0.0.2:8766", {}, kToken, "", kRefuse, 403,
     kHostRefused, false},
    {"token path without token", http::verb::get, "/api/state", "127.0.0.1:8766", {}, "", "", kRefuse, 403,
     kTokenRefused, false},
    {"token path, wrong token", http::verb::get, "/api/state", "127.0.0.1:8766", {}, kToken + "x", "", kRefuse, 403,
     kTokenRefused, false},
    {"token path, non-ASCII token", http::verb::get, "/api/state", "127.0.0.1:8766", {}, "t\xC3\xA9st", "", kRefuse,
     403, kTokenRefused, false},
    {"token path, right token", http::verb::get, "/api/state", "127.0.0.1:8766", {}, kToken, "", kPass, 0, "", false},
    {"own page origin is local", http::verb::get, "/api/state", "localhost:8766",
     std::string("http://localhost:8766"), kToken, "", kPass, 0, "", false},
    {"websocket reads the query token", http::verb::get, "/ws/abc", "127.0.0.1:8766", {}, "", kToken, kPass, 0, "",
     false},
    {"websocket ignores the header", http::verb::get, "/ws/abc", "127.0.0.1:8766", {}, kToken, "", kRefuse, 403,
     kTokenRefused, false},
    {"unknown path needs the token", http::verb::get, "/nothing", "127.0.0.1:8766", {}, "", "", kRefuse, 403,
     kTokenRefused, false},
    {"unallowed website, health", http::verb::get, "/api/health", "127.0.0.1:8766",
     std::string("https://site.example"), "", "", kRefuse, 403, kOriginRefused, false},
    {"unallowed website, authorize", http::verb::post, "/api/authorize", "127.0.0.1:8766",
     std::string("https://site.example"), "", "", kPass, 0, "", false},
    {"unallowed website, desktop-link", http::verb::post, "/api/desktop-link", "127.0.0.1:8766",
     std::string("https://site.example:8443"), "", "", kPass, 0, "", false},
    {"unallowed website, preflight of authorize", http::verb::options, "/api/authorize", "127.0.0.1:8766",
     std::string("https://site.example"), "", "", kPreflight, 0, "", false},
    {"unallowed website, preflight elsewhere", http::verb::options, "/api/state", "127.0.0.1:8766",
     std::string("https://site.example"), "", "", kRefuse, 403, kOriginRefused, false},
    {"http website", http::verb::post, "/api/authorize", "127.0.0.1:8766", std::string("http://site.example"), "",
     "", kRefuse, 403, kOriginRefused, false},
    {"origin with slash", http::verb::post, "/api/authorize", "127.0.0.1:8766",
     std::string("https://site.example/"), "", "", kRefuse, 403, kOriginRefused, false},
    {"origin with user", http::verb::post, "/api/authorize", "127.0.0.1:8766",
     std::string("https://user@site.example"), "", "", kRefuse, 403, kOriginRefused, false},
    {"null origin", http::verb::post, "/api/authorize", "127.0.0.1:8766", std::string("null"), "", "", kRefuse, 403,
     kOriginRefused, false},
    {"allowed website with token", http::verb::get, "/api/state", "127.0.0.1:8766", kAllowed, kToken, "", kPass, 0,
     "", false},
    {"allowed website without token gets CORS on refusal", http::verb::get, "/api/state", "127.0.0.1:8766",
     kAllowed, "", "", kRefuse, 403, kTokenRefused, true},
    {"preflight needs no token", http::verb::options, "/api/state", "127.0.0.1:8766", kAllowed, "", "", kPreflight,
     0, "", false},
    {"local preflight", http::verb::options, "/anything", "127.0.0.1:8766", {}, "", "", kPreflight, 0, "", false},
};

TEST(Protect, Table) {
    const std::set<std::string, std::less<>> allowed = {kAllowed};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        RequestFacts facts;
        facts.method = c.method;
        facts.path = c.path;
        facts.host = c.host;
        facts.origin = c.origin;
        facts.session_header = c.session;
        facts.token_query = c.token_query;
        Protection result = protect(facts, {kToken, allowed});
        EXPECT_EQ(result.outcome, c.outcome);
        if (c.outcome == kRefuse) {
            EXPECT_EQ(unsigned(*result.status), c.status);
            EXPECT_NE(result.body.find(c.body_contains), std::string::npos) << result.body;
            EXPECT_EQ(result.cors_on_refusal, c.cors_on_refusal);
        }
    }
}

struct HeaderCase {
    const char* name;
    std::optional<std::string> origin;
    std::string path;
    bool upgrade;
    bool expect_cors;
    bool expect_security;
};

TEST(Protect, ReplyHeaders) {
    const std::set<std::string, std::less<>> allowed = {kAllowed};
    const std::vector<HeaderCase> cases = {
        {"local page: security only", std::nullopt, "/api/state", false, false, true},
        {"allowed website", kAllowed, "/api/state", false, true, true},
        {"unallowed website on authorize", std::string("https://new.example"), "/api/authorize", false, true, true},
        {"websocket upgrade: no security headers", kAllowed, "/ws/abc", true, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RequestFacts facts;
        facts.method = http::verb::get;
        facts.path = c.path;
        facts.host = "127.0.0.1:8766";
        facts.origin = c.origin;
        facts.session_header = kToken;
        facts.token_query = kToken;
        Protection protection = protect(facts, {kToken, allowed});
        ASSERT_NE(protection.outcome, kRefuse);
        http::response_header<> reply;
        add_reply_headers(reply, protection, c.path, allowed, c.upgrade);
        if (c.expect_cors) {
            EXPECT_EQ(reply[http::field::access_control_allow_origin], *c.origin);
            EXPECT_EQ(reply[http::field::vary], "Origin");
            EXPECT_EQ(reply[http::field::access_control_allow_methods], "GET, POST, OPTIONS");
            EXPECT_EQ(reply[http::field::access_control_allow_headers], "Content-Type, X-Session, X-Phone-Serial");
            EXPECT_EQ(reply["Access-Control-Allow-Private-Network"], "true");
        } else {
            EXPECT_EQ(reply.count(http::field::access_control_allow_origin), 0u);
        }
        if (c.expect_security) {
            EXPECT_EQ(reply[http::field::cache_control], "no-store");
            EXPECT_EQ(reply["X-Content-Type-Options"], "nosniff");
            EXPECT_EQ(reply["X-Frame-Options"], "DENY");
            EXPECT_EQ(reply["Content-Security-Policy"],
                      "default-src 'self'; script-src 'self'; worker-src 'self'; style-src 'self' 'unsafe-inline'; "
                      "img-src 'self' data:; connect-src 'self' http://127.0.0.1:8766 ws://127.0.0.1:8766 "
                      "ws://localhost:8766; frame-ancestors 'none'");
        } else {
            EXPECT_EQ(reply.count(http::field::cache_control), 0u);
        }
    }
}

TEST(Protect, RequestFactsDecodeTargetAndQuery) {
    http::request_header<> header;
    header.method(http::verb::get);
    header.target("/ws/a%62c?x=1&token=abc%2D_def");
    header.set(http::field::host, "127.0.0.1:8766");
    header.set(http::field::origin, "https://site.example");
    header.set("X-Session", "s");
    RequestFacts facts = request_facts(header);
    EXPECT_EQ(facts.path, "/ws/abc");
    EXPECT_EQ(facts.token_query, "abc-_def");
    EXPECT_EQ(facts.session_header, "s");
    EXPECT_EQ(facts.origin, std::optional<std::string>("https://site.example"));
}

TEST(Origins, HttpsOriginRules) {
    struct {
        const char* text;
        bool https;
        bool valid;
    } cases[] = {
        {"https://site.example", true, true},
        {"https://site.example:8443", true, true},
        {"https://site.example/", false, false},
        {"https://site.example/path", false, false},
        {"https://user@site.example", false, false},
        {"https://user:pw@site.example", false, false},
        {"http://site.example", false, false},
        {"https://site.example?q=1", false, false},
        {"https://site.example#f", false, false},
        {"https://", false, false},
        {"site.example", false, false},
        {"", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(https_origin(c.text), c.https);
        EXPECT_EQ(valid_origin(c.text), c.valid);
    }
    const std::string long_origin = "https://" + std::string(228, 'a') + ".com";  // 240 characters
    EXPECT_EQ(long_origin.size(), 240u);
    EXPECT_TRUE(valid_origin(long_origin));
    EXPECT_FALSE(valid_origin("https://a" + long_origin.substr(8)));
    EXPECT_TRUE(https_origin("https://a" + long_origin.substr(8)));
}

}  // namespace
}  // namespace calvorinth::bridge
