// The frame end to end over real sockets: protection, body rules, hand-overs, static files.
#include "harness.hpp"

#include <gtest/gtest.h>

namespace calvorinth::bridge {
namespace {

using testing::BridgeHarness;
using testing::Reply;

TEST(HttpFrame, PageCarriesTheTokenEverywhere) {
    BridgeHarness bridge("frame-page");
    Reply page = bridge.get("/", false);
    EXPECT_EQ(page.status, 200u);
    EXPECT_EQ(page.body, "<meta name=\"session\" content=\"" + bridge.token() + "\"><p>" + bridge.token() + "</p>");
    EXPECT_EQ(page.headers["content-type"], "text/html; charset=utf-8");
    EXPECT_EQ(page.headers["x-frame-options"], "DENY");
    EXPECT_EQ(page.headers["cache-control"], "no-store");

    Reply script = bridge.get("/app.js", false);
    EXPECT_EQ(script.status, 200u);
    EXPECT_EQ(script.body, "console.log('app');");
    EXPECT_EQ(script.headers["content-type"], "text/javascript; charset=utf-8");

    Reply head = bridge.request(http::verb::head, "/app.js");
    EXPECT_EQ(head.status, 200u);
    EXPECT_EQ(head.headers["content-length"], std::to_string(script.body.size()));
    EXPECT_TRUE(head.body.empty());

    EXPECT_EQ(bridge.get("/favicon.ico", false).status, 204u);
    // A routed client file that is missing, and a file that is not routed at all.
    EXPECT_EQ(bridge.get("/desktop.js", false).status, 404u);
    EXPECT_EQ(bridge.get("/index.html", false).status, 403u);
    EXPECT_EQ(bridge.get("/index.html", true).status, 405u);
    EXPECT_EQ(bridge.get("/../adb", true).status, 405u);
}

TEST(HttpFrame, Health) {
    BridgeHarness bridge("frame-health");
    Reply health = bridge.get("/api/health", false);
    EXPECT_EQ(health.status, 200u);
    EXPECT_EQ(health.body, R"({"app":"Calvorinth","version":"1.19-rc1","desktop":false})");
    EXPECT_EQ(health.headers["content-type"], "application/json; charset=utf-8");
}

TEST(HttpFrame, BodyRules) {
    BridgeHarness bridge("frame-body");
    struct {
        const char* name;
        std::string body;
        unsigned status;
        std::string error;  // empty: only the status is checked
    } cases[] = {
        {"not json", "{\"maxSessions\": ", 400, ""},
        {"json array", "[5]", 400, "Permintaan tidak valid."},
        {"json string", "\"x\"", 400, "Permintaan tidak valid."},
        {"empty body", "", 400, ""},
        {"limit reached exactly", "{\"maxSessions\": 5" + std::string(8192 - 18, ' ') + "}", 200, ""},
        {"over the limit", "{\"maxSessions\": 5" + std::string(8193 - 18, ' ') + "}", 413, ""},
        {"fractional", R"({"maxSessions": 5.0})", 400, "Nilai kontrol di luar batas."},
        {"boolean", R"({"maxSessions": true})", 400, "Nilai kontrol di luar batas."},
        {"below", R"({"maxSessions": 4})", 400, "Nilai kontrol di luar batas."},
        {"missing", R"({})", 400, "Nilai kontrol di luar batas."},
        {"accepted", R"({"maxSessions": 5})", 200, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Reply reply = bridge.post("/api/settings", c.body);
        EXPECT_EQ(reply.status, c.status) << reply.body;
        if (c.status == 400) {
            json::value body = reply.json();
            ASSERT_TRUE(body.is_object()) << reply.body;
            ASSERT_TRUE(body.as_object().contains("error"));
            EXPECT_FALSE(body.at("error").as_string().empty());
            if (!c.error.empty()) EXPECT_EQ(body.at("error").as_string(), c.error);
        }
        if (c.status == 200) EXPECT_EQ(reply.body, R"({"maxSessions":5})");
        if (c.status == 413) EXPECT_EQ(reply.headers.count("x-frame-options"), 0u);
    }
}

TEST(HttpFrame, ChunkedBodyOverTheLimit) {
    BridgeHarness bridge("frame-chunked");
    std::string chunk(5000, ' ');
    std::string request = "POST /api/settings HTTP/1.1\r\nHost: 127.0.0.1:8766\r\nX-Session: " + bridge.token() +
                          "\r\nTransfer-Encoding: chunked\r\n\r\n";
    for (int i = 0; i < 2; ++i) request += "1388\r\n" + chunk + "\r\n";
    request += "0\r\n\r\n";
    EXPECT_EQ(bridge.raw(request).status, 413u);
}

TEST(HttpFrame, RefusalsAndPreflight) {
    BridgeHarness bridge("frame-refusals");
    Reply host = bridge.raw("GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_EQ(host.status, 403u);
    EXPECT_EQ(host.body, "Host ditolak.");

    Reply website = bridge.request(http::verb::get, "/api/health", {{"Origin", "https://site.example"}});
    EXPECT_EQ(website.status, 403u);
    EXPECT_EQ(website.body, "Website belum diizinkan. Sambungkan penghubung memakai kode lokal.");

    Reply token = bridge.get("/api/state", false);
    EXPECT_EQ(token.status, 403u);
    EXPECT_EQ(token.json().at("error").as_string(),
              "Sesi berubah. Sambungkan ulang penghubung atau muat ulang halaman lokal.");

    Reply preflight = bridge.request(http::verb::options, "/api/authorize",
                                     {{"Origin", "https://site.example"}, {"Access-Control-Request-Method", "POST"}});
    EXPECT_EQ(preflight.status, 204u);
    EXPECT_EQ(preflight.headers["access-control-allow-origin"], "https://site.example");
    EXPECT_EQ(preflight.headers["access-control-allow-private-network"], "true");
    EXPECT_TRUE(preflight.body.empty());

    // Routes of later features answer 405 with a valid token.
    EXPECT_EQ(bridge.post("/api/nothing", "{}").status, 405u);
    EXPECT_EQ(bridge.get("/api/connect").status, 405u);
}

TEST(HttpFrame, AuthorizeByCode) {
    BridgeHarness bridge("frame-authorize");
    const std::string site = "https://site.example:8443";
    auto authorize = [&](std::optional<std::string> origin, const std::string& code) {
        std::map<std::string, std::string> headers{{"Content-Type", "application/json"}};
        if (origin) headers["Origin"] = *origin;
        return bridge.request(http::verb::post, "/api/authorize", headers, to_json_text(json::object{{"code", code}}));
    };
    const std::string refused =
        "Kode penghubung tidak cocok atau asal website tidak valid. Salin kode dari halaman lokal.";

    Reply wrong = authorize(site, "nope");
    EXPECT_EQ(wrong.status, 400u);
    EXPECT_EQ(wrong.json().at("error").as_string(), refused);
    EXPECT_EQ(wrong.headers["access-control-allow-origin"], site);  // readable by the website

    Reply no_origin = authorize(std::nullopt, bridge.token());
    EXPECT_EQ(no_origin.status, 400u);
    EXPECT_EQ(no_origin.json().at("error").as_string(), refused);
    Reply own_page = authorize(std::string("http://127.0.0.1:8766"), bridge.token());
    EXPECT_EQ(own_page.status, 400u);
    Reply with_path = authorize(std::string("https://site.example/"), bridge.token());
    EXPECT_EQ(with_path.status, 403u);

    // Until authorised the website cannot reach other paths.
    EXPECT_EQ(bridge.request(http::verb::get, "/api/state", {{"Origin", site}, {"X-Session", bridge.token()}}).status,
              403u);
    Reply ok = authorize(site, bridge.token());
    EXPECT_EQ(ok.status, 200u);
    EXPECT_EQ(ok.body, to_json_text(json::object{{"token", bridge.token()}, {"origin", site}}));
    Reply state = bridge.request(http::verb::get, "/api/health", {{"Origin", site}});
    EXPECT_EQ(state.status, 200u);
    EXPECT_EQ(state.headers["access-control-allow-origin"], site);
    EXPECT_EQ(state.headers["vary"], "Origin");
    // A token refusal for an allowed website carries CORS, but no security headers.
    Reply refused_token = bridge.request(http::verb::get, "/api/state", {{"Origin", site}});
    EXPECT_EQ(refused_token.status, 403u);
    EXPECT_EQ(refused_token.headers["access-control-allow-origin"], site);
    EXPECT_EQ(refused_token.headers.count("x-frame-options"), 0u);
}

TEST(HttpFrame, DesktopLinkAndStop) {
    const auto state_dir = testing::fresh_dir("frame-state");
    const std::string state(64, 'c');
    const std::string site = "https://site.example";
    {
        BridgeHarness outside("frame-no-launcher");
        Reply pending = outside.request(http::verb::post, "/api/desktop-link", {{"Origin", site}},
                                        to_json_text(json::object{{"state", state}}));
        EXPECT_EQ(pending.status, 202u);
        EXPECT_EQ(pending.body, R"({"pending":true})");
        Reply stop = outside.post("/api/desktop-stop", "");
        EXPECT_EQ(stop.status, 400u);
        EXPECT_EQ(stop.json().at("error").as_string(), "Penghubung bukan milik peluncur desktop.");
        EXPECT_FALSE(outside.shutdown_requested());
    }
    BridgeHarness bridge("frame-launcher", "", state_dir);
    auto link = [&] {
        return bridge.request(http::verb::post, "/api/desktop-link", {{"Origin", site}},
                              to_json_text(json::object{{"state", state}}));
    };
    EXPECT_EQ(link().status, 202u);
    const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    testing::write_text(state_dir / "tickets" / (state + ".json"),
                        to_json_text(json::object{{"origin", site}, {"created", now}}));
    Reply taken = link();
    EXPECT_EQ(taken.status, 200u);
    EXPECT_EQ(taken.json().at("token").as_string(), bridge.token());
    EXPECT_EQ(taken.headers["access-control-allow-origin"], site);
    EXPECT_EQ(link().status, 202u);  // single use
    EXPECT_EQ(bridge.request(http::verb::get, "/api/health", {{"Origin", site}}).status, 200u);

    Reply stop = bridge.post("/api/desktop-stop", "");
    EXPECT_EQ(stop.status, 200u);
    EXPECT_EQ(stop.body, R"({"stopping":true})");
    EXPECT_TRUE(bridge.shutdown_requested());
    std::filesystem::remove_all(state_dir);
}

}  // namespace
}  // namespace calvorinth::bridge
