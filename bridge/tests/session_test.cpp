// Mirroring sessions end to end against the simulated phone, through real HTTP and WebSocket
// clients: opening, the media relay and its flow control, resumption, failures, display
// control, app exit and shutdown.
#include "session_harness.hpp"

#include <gtest/gtest.h>

namespace calvorinth::bridge::testing {
namespace {

#define REQUIRE_PHONE(bench)                                                        \
    if (!(bench).connect()) GTEST_SKIP() << "the simulated phone is not built here"

const char* const kNotes = R"({"package": "org.example.notes", "size": "1600x900"})";

std::string text_of(const json::object& object, std::string_view key) {
    auto it = object.find(key);
    return it != object.end() && it->value().is_string() ? std::string(it->value().as_string()) : "";
}

TEST(SessionFlow, OpensAndStreamsInOrder) {
    SessionBench bench("flow");
    REQUIRE_PHONE(bench);
    Reply opened = bench.open(kNotes);
    ASSERT_EQ(opened.status, 200) << opened.body;
    const json::object reply = opened.json().as_object();
    const std::string id(reply.at("id").as_string());
    EXPECT_EQ(id.size(), 16u);
    EXPECT_TRUE(reply.at("audio").as_bool());
    EXPECT_EQ(to_json_text(reply.at("options")),
              R"({"size":"1600x900","profile":"balanced","screenOff":true,"audioCodec":"raw","density":160,"orientation":"window"})");

    auto ws = bench.socket(id);
    ASSERT_TRUE(ws->upgraded());
    std::vector<std::string> order;
    std::vector<json::object> texts;
    bool config = false, key = false;
    int media = 0;
    while (media < 3) {
        auto message = ws->next(10s);
        ASSERT_TRUE(message) << "stream stalled after " << order.size() << " messages";
        if (!message->binary) {
            order.push_back(message->type());
            texts.push_back(message->json());
            continue;
        }
        if (message->kind() != 1) continue;  // audio
        ws->ack();
        if (!config) {
            EXPECT_NE(std::find(order.begin(), order.end(), "size"), order.end()) << "size before the first frame";
            ASSERT_TRUE(message->config()) << "the first video frame must be the configuration";
            config = true;
        } else if (!key) {
            ASSERT_TRUE(message->key()) << "the configuration is followed by a key frame";
            key = true;
        } else {
            ++media;
        }
        EXPECT_GE(message->data.size(), 13u);
    }
    ASSERT_GE(order.size(), 2u);
    EXPECT_EQ(to_json_text(texts[0]), R"({"type":"connected","device":"Simulated Phone","package":"org.example.notes"})");
    auto text_of_type = [&](const std::string& type) -> std::optional<json::object> {
        for (std::size_t i = 0; i < order.size(); ++i)
            if (order[i] == type) return texts[i];
        if (auto late = ws->until(type)) return late->json();
        return std::nullopt;
    };
    auto size = text_of_type("size");
    ASSERT_TRUE(size);
    EXPECT_EQ(to_json_text(*size), R"({"type":"size","width":1600,"height":900})");
    auto orientation = text_of_type("orientation");
    ASSERT_TRUE(orientation);
    EXPECT_EQ(to_json_text(*orientation),
              R"({"type":"orientation","state":"window","message":"Layar virtual mengikuti ukuran jendela."})");
    auto audio = text_of_type("audio");
    ASSERT_TRUE(audio);
    EXPECT_EQ(to_json_text(*audio), R"({"type":"audio","sampleRate":48000,"channels":2,"codec":"raw"})");

    // The app was started on the session's display, which was locked to rotation 0, and the
    // phone's own screen went off.
    EXPECT_EQ(bench.phone.control_hex("START_APP"),
              std::vector<std::string>{"10 11 6F 72 67 2E 65 78 61 6D 70 6C 65 2E 6E 6F 74 65 73"});
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(bench.phone.control_hex("SET_DISPLAY_POWER"), std::vector<std::string>{"0A 00"});

    json::object diagnostics = bench.diagnostics_of(id);
    EXPECT_EQ(diagnostics.at("detached").as_bool(), false);
    EXPECT_EQ(diagnostics.at("width").as_int64(), 1600);
    EXPECT_EQ(diagnostics.at("orientationState").as_string(), "window");
    EXPECT_TRUE(diagnostics.at("virtualDisplayId").is_int64());
    EXPECT_EQ(bench.bridge.get("/api/state").json().as_object().at("recoverable").as_array().size(), 0u);

    // Stopping closes the socket normally and removes the forward; the app's process is
    // reclaimed in the background.
    Reply stopped = bench.bridge.post("/api/sessions/" + id + "/stop", "{}");
    EXPECT_EQ(stopped.body, R"({"message":"Sesi ditutup.","backgroundCleanup":"requested"})");
    EXPECT_TRUE(ws->wait_end());
    EXPECT_EQ(ws->close_code(), 1000);
    EXPECT_EQ(bench.phone.dump().at("forwards").as_array().size(), 0u);
    auto records = bench.bridge.get("/api/diagnostics").json().as_object().at("backgroundCleanup").as_array();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].as_object().at("state").as_string(), "requested");
    EXPECT_EQ(records[0].as_object().at("package").as_string(), "org.example.notes");
    EXPECT_EQ(bench.bridge.post("/api/sessions/" + id + "/stop", "{}").body,
              R"({"message":"Sesi ditutup.","backgroundCleanup":"already-closed"})");
}

}  // namespace
}  // namespace calvorinth::bridge::testing
