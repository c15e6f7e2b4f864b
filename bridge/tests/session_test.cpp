// Mirroring sessions end to end against the simulated phone, through real HTTP and WebSocket
// clients: opening, the media relay and its flow control, resumption, failures, display
// control, app exit and shutdown.
#include "session.hpp"
#include "session_harness.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>


namespace calvorinth::bridge::testing {
namespace {

// A test that cannot reach the simulated phone fails: the phone is built with these tests.
#define REQUIRE_PHONE(bench) ASSERT_TRUE((bench).connect()) << "the simulated phone did not connect"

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
    // The phone's encoder takes 1600x900 as 1600x896, the size its alignment (16) allows.
    EXPECT_EQ(to_json_text(*size), R"({"type":"size","width":1600,"height":896})");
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
    // The screen goes off 0.7 s after the start: once, and only then.
    EXPECT_TRUE(eventually([&] { return !bench.phone.control_hex("SET_DISPLAY_POWER").empty(); }));
    EXPECT_EQ(bench.phone.control_hex("SET_DISPLAY_POWER"), std::vector<std::string>{"0A 00"});

    json::object diagnostics = bench.diagnostics_of(id);
    EXPECT_EQ(diagnostics.at("detached").as_bool(), false);
    EXPECT_EQ(diagnostics.at("width").as_int64(), 1600);
    EXPECT_EQ(diagnostics.at("orientationState").as_string(), "window");
    EXPECT_TRUE(diagnostics.at("virtualDisplayId").is_int64());
    EXPECT_EQ(bench.bridge->get("/api/state").json().as_object().at("recoverable").as_array().size(), 0u);

    // Stopping closes the socket normally and removes the forward; the app's process is
    // reclaimed in the background.
    Reply stopped = bench.bridge->post("/api/sessions/" + id + "/stop", "{}");
    EXPECT_EQ(stopped.body, R"({"message":"Sesi ditutup.","backgroundCleanup":"requested"})");
    EXPECT_TRUE(ws->wait_end());
    EXPECT_EQ(ws->close_code(), 1000);
    EXPECT_EQ(bench.phone.forwards(), 0u);
    auto records = bench.bridge->get("/api/diagnostics").json().as_object().at("backgroundCleanup").as_array();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].as_object().at("state").as_string(), "requested");
    EXPECT_EQ(records[0].as_object().at("package").as_string(), "org.example.notes");
    EXPECT_EQ(bench.bridge->post("/api/sessions/" + id + "/stop", "{}").body,
              R"({"message":"Sesi ditutup.","backgroundCleanup":"already-closed"})");
}

bool is_video_key(const WsMessage& m) { return m.kind() == 1 && m.key(); }

TEST(SessionFlow, InFlightLimitDropsRequestsKeyFramesAndRecoversOnAcks) {
    SessionBench bench("inflight");
    REQUIRE_PHONE(bench);
    auto [id, ws] = bench.running(R"({"package":"org.example.notes","audio":false})");
    ASSERT_FALSE(id.empty());
    const std::size_t resets_before = bench.phone.control_hex("RESET_VIDEO").size();

    // The window stops acknowledging: six frames go out, then the bridge drops and asks for
    // key frames, at most one per 1.5 s.
    int frames = 0;
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < 4500ms)
        if (auto m = ws->next(100ms); m && m->kind() == 1) ++frames;
    EXPECT_LE(frames, 6);
    json::object diagnostics = bench.diagnostics_of(id);
    EXPECT_EQ(diagnostics.at("videoInFlight").as_int64(), 6);
    EXPECT_GT(diagnostics.at("videoDropped").as_int64(), 10);
    const std::size_t resets = bench.phone.control_hex("RESET_VIDEO").size() - resets_before;
    EXPECT_GE(resets, 2u);
    EXPECT_LE(resets, 4u);

    // Acknowledgements bring it back, starting cleanly with a configuration and a key frame.
    ws->ack(6);
    auto config = ws->until_frame([](const WsMessage& m) { return m.kind() == 1; }, 5000ms, false);
    ASSERT_TRUE(config);
    EXPECT_TRUE(config->config());
    ws->ack();
    ASSERT_TRUE(ws->until_frame(is_video_key, 5000ms));
    ws->ack();
    ASSERT_TRUE(ws->until_frame([](const WsMessage& m) { return m.kind() == 1 && !m.key() && !m.config(); }, 5000ms));
}

// A session whose start takes seconds (every `wm` command of the orientation set-up answers
// 700 ms late), with its socket past "connected"; no socket when any step failed.
std::pair<std::string, std::unique_ptr<WsClient>> slowly_starting(SessionBench& bench) {
    if (bench.phone.ctl("fault command 'shell wm' delay=700") != "") return {};
    std::string id = bench.open_id(R"({"package":"org.example.notes","audio":false})");
    if (id.empty()) return {};
    auto ws = bench.socket(id);
    if (!ws->upgraded() || !ws->until("connected", 10000ms)) return {};
    return {id, std::move(ws)};
}

// The start goes on after the relay has begun (the orientation set-up, the app, the screen
// going off): acknowledgements sent meanwhile are read at once, so the video keeps flowing;
// any other message waits for the end of the start.
TEST(SessionFlow, AcknowledgementsAreReadWhileTheSessionStarts) {
    SessionBench bench("startacks");
    REQUIRE_PHONE(bench);
    auto [id, ws] = slowly_starting(bench);
    ASSERT_TRUE(ws) << "the session did not start to start";
    // A key pressed this early reaches the phone after the app was started.
    ws->send(json::object{{"type", "key"}, {"key", 66}});

    // Until the orientation status (sent once the app is started), every frame is acknowledged.
    int frames = 0;
    bool set_up = false;
    const auto begin = std::chrono::steady_clock::now();
    while (!set_up && std::chrono::steady_clock::now() - begin < 20s) {
        auto message = ws->next(200ms);
        if (!message) continue;
        if (!message->binary) {
            set_up = message->type() == "orientation";
            continue;
        }
        if (message->kind() != 1) continue;
        ++frames;
        ws->ack();
    }
    ASSERT_TRUE(set_up) << "the start did not finish";
    EXPECT_GT(frames, 6) << "the video stopped at the in-flight limit while the session started";

    ASSERT_TRUE(eventually([&] { return !bench.phone.control_hex("INJECT_KEYCODE").empty(); }));
    std::vector<std::string> order;
    for (const auto& message : bench.phone.controls()) {
        const std::string type(message.at("type").as_string());
        if (type == "START_APP" || type == "INJECT_KEYCODE") order.push_back(type);
    }
    ASSERT_FALSE(order.empty());
    EXPECT_EQ(order.front(), "START_APP") << "the early key was sent before the app was started";
}

// A socket that goes while its session is still starting leaves the session starting: no
// other socket takes it over until the start is over, then one resumes it.
TEST(SessionFlow, ASessionStillStartingIsResumedOnlyAfterItsStart) {
    SessionBench bench("startresume");
    REQUIRE_PHONE(bench);
    auto [id, first] = slowly_starting(bench);
    ASSERT_TRUE(first) << "the session did not start to start";
    first->close();
    first.reset();

    auto early = bench.socket(id);
    EXPECT_FALSE(early->upgraded());
    EXPECT_EQ(early->status(), 404u);
    EXPECT_EQ(bench.bench_state().at("recoverable").as_array().size(), 0u);

    ASSERT_TRUE(eventually([&] { return bench.bench_state().at("recoverable").as_array().size() == 1; }, 20000ms));
    auto later = bench.socket(id);
    ASSERT_TRUE(later->upgraded());
    auto resumed = later->until("connected", 10000ms);
    ASSERT_TRUE(resumed);
    EXPECT_EQ(to_json_text(resumed->json().at("orientation")),
              R"({"type":"orientation","state":"window","message":"Layar virtual mengikuti ukuran jendela."})");
    ASSERT_TRUE(later->until_frame(is_video_key));
}

// The bridge stops while a session is still starting and its page keeps the socket open:
// the stop ends, whether the page's messages wait for the start or fill the queue for it.
TEST(SessionFlow, StoppingWhileASessionStartsEnds) {
    for (const int early_keys : {1, 100}) {
        SCOPED_TRACE(early_keys);
        SessionBench bench("startstop");
        REQUIRE_PHONE(bench);
        auto [id, ws] = slowly_starting(bench);
        ASSERT_TRUE(ws) << "the session did not start to start";
        for (int i = 0; i < early_keys; ++i) ws->send(json::object{{"type", "key"}, {"key", 66}});

        // The page goes on as a browser does: it acknowledges frames and answers the close.
        testing::BridgeHarness* stopping = bench.bridge.get();
        auto stopped = std::async(std::launch::async, [&bench] { bench.bridge.reset(); });
        const auto limit = std::chrono::steady_clock::now() + 30s;
        while (stopped.wait_for(0s) != std::future_status::ready && std::chrono::steady_clock::now() < limit)
            if (auto message = ws->next(50ms); message && message->binary && message->kind() == 1) ws->ack();
        if (stopped.wait_for(0s) != std::future_status::ready) {
            // What the stop waits for, if the bridge's thread still answers: its sessions and
            // how many connections it still serves.
            auto described = std::async(std::launch::async, [stopping] {
                return stopping->on_bridge([stopping](Bridge& b) {
                    json::array sessions;
                    for (const auto& session : b.sessions) {
                        json::object d = session->diagnostics();
                        d["closed"] = session->closed;
                        d["startRunning"] = session->start_running();
                        sessions.push_back(std::move(d));
                    }
                    return json::serialize(sessions);
                });
            });
            if (described.wait_for(5s) == std::future_status::ready)
                std::fprintf(stderr, "sessions while stopping: %s\n", described.get().c_str());
            else
                std::fprintf(stderr, "the bridge's thread did not answer\n");
            ADD_FAILURE() << "the bridge did not stop while a session was starting";
            std::fflush(nullptr);
            std::_Exit(1);  // the stuck stop cannot be joined
        }
    }
}

TEST(SessionFlow, DetachedSessionResumesAndASecondSocketIsRefused) {
    SessionBench bench("resume");
    REQUIRE_PHONE(bench);
    auto [id, ws] = bench.running(R"({"package":"org.example.notes","audioCodec":"opus"})");
    ASSERT_FALSE(id.empty());
    auto second = bench.socket(id);
    EXPECT_FALSE(second->upgraded());
    EXPECT_EQ(second->status(), 404u);
    EXPECT_EQ(WsClient(bench.bridge->port(), "/ws/0123456789abcdef?token=" + bench.bridge->token()).status(), 404u);

    ws->close();
    ws.reset();
    ASSERT_TRUE(eventually([&] { return bench.bench_state().at("recoverable").as_array().size() == 1; }));
    json::object recoverable = bench.bench_state().at("recoverable").as_array()[0].as_object();
    EXPECT_EQ(recoverable.at("id").as_string(), id);
    EXPECT_EQ(recoverable.at("label").as_string(), "Notes");
    EXPECT_EQ(recoverable.at("options").as_object().at("audioCodec").as_string(), "opus");
    EXPECT_TRUE(bench.diagnostics_of(id).at("detached").as_bool());

    const std::size_t resets_before = bench.phone.control_hex("RESET_VIDEO").size();
    auto again = bench.socket(id);
    ASSERT_TRUE(again->upgraded());
    std::vector<std::string> texts;
    bool opus_config = false;
    while (texts.size() < 2) {
        auto m = again->next(5000ms);
        ASSERT_TRUE(m);
        if (!m->binary) texts.push_back(to_json_text(m->json()));
        else if (m->kind() == 3 && m->config()) opus_config = true;
    }
    EXPECT_EQ(texts[0], R"({"type":"connected","device":"Android","package":"org.example.notes","resumed":true,)"
                        R"("orientation":{"type":"orientation","state":"window","message":"Layar virtual mengikuti ukuran jendela."}})");
    EXPECT_EQ(texts[1], R"({"type":"size","width":1600,"height":896})");
    auto key = again->until_frame([&](const WsMessage& m) {
        if (m.kind() == 3 && m.config()) opus_config = true;
        return is_video_key(m);
    });
    ASSERT_TRUE(key);
    EXPECT_TRUE(opus_config) << "the stored Opus configuration is sent again";
    EXPECT_GT(bench.phone.control_hex("RESET_VIDEO").size(), resets_before);
    EXPECT_EQ(bench.bench_state().at("recoverable").as_array().size(), 0u);
}

// Whether the phone's own screen (display 0) is on, as the simulated phone reports it.
bool phone_screen_on(SessionBench& bench) {
    const json::object dump = bench.phone.dump();
    for (const auto& phone : dump.at("phones").as_array())
        for (const auto& display : phone.as_object().at("displays").as_array())
            if (display.as_object().at("id").to_number<int>() == 0) return display.as_object().at("power_on").as_bool();
    ADD_FAILURE() << "no display 0 in the dump";
    return false;
}

// App sessions switch the phone's own screen off; the last of them to end switches it back on.
TEST(SessionScreen, TheLastSessionToEndGivesThePhonesScreenBack) {
    SessionBench bench("screen");
    REQUIRE_PHONE(bench);
    auto [first, first_ws] = bench.running(R"({"package":"org.example.notes","audio":false})");
    auto [second, second_ws] = bench.running(R"({"package":"org.example.maps","audio":false})");
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());
    ASSERT_TRUE(eventually([&] { return !phone_screen_on(bench); })) << "the screen went off";

    EXPECT_EQ(bench.bridge->post("/api/sessions/" + first + "/stop", "{}").status, 200u);
    EXPECT_TRUE(first_ws->wait_end());
    EXPECT_FALSE(phone_screen_on(bench)) << "another session still wants it off";

    EXPECT_EQ(bench.bridge->post("/api/sessions/" + second + "/stop", "{}").status, 200u);
    EXPECT_TRUE(second_ws->wait_end());
    EXPECT_TRUE(phone_screen_on(bench)) << "the last one gave it back";

    // A session whose server can no longer take the message: the window is told.
    auto [third, third_ws] = bench.running(R"({"package":"org.example.notes","audio":false})");
    ASSERT_FALSE(third.empty());
    ASSERT_TRUE(eventually([&] { return !phone_screen_on(bench); }));
    ASSERT_EQ(bench.phone.ctl("fault socket control reset 0"), "");
    auto error = third_ws->until("error", 10000ms);
    ASSERT_TRUE(error);
    EXPECT_EQ(text_of(error->json(), "message"),
              "Sesi Android gagal. Periksa logs. Layar HP mungkin masih mati. Tekan tombol daya HP.");
    EXPECT_FALSE(phone_screen_on(bench));
}

TEST(SessionFailure, BrokenPhoneStreamEndsTheSessionWith1011) {
    SessionBench bench("broken", R"(, "faults": {"stream_break_after": 45})");
    REQUIRE_PHONE(bench);
    const std::string id = bench.open_id(R"({"package":"org.example.notes","audio":false})");
    ASSERT_FALSE(id.empty());
    auto ws = bench.socket(id);
    ASSERT_TRUE(ws->upgraded());
    auto error = ws->until("error", 15000ms);
    ASSERT_TRUE(error);
    EXPECT_TRUE(text_of(error->json(), "message").starts_with("Saluran HP terputus. Gunakan Buka ulang sesi. "))
        << text_of(error->json(), "message");
    EXPECT_TRUE(ws->wait_end());
    EXPECT_EQ(ws->close_code(), 1011);
    ASSERT_TRUE(eventually([&] { return bench.session_count() == 0; }));
    EXPECT_EQ(bench.phone.forwards(), 0u);
}

TEST(SessionFailure, ServerExitingAtStartPointsToTheSessionLog) {
    SessionBench bench("server-exit", R"(, "faults": {"server_exit_at_start": true})");
    REQUIRE_PHONE(bench);
    const std::string id = bench.open_id(kNotes);
    ASSERT_FALSE(id.empty());
    auto ws = bench.socket(id);
    ASSERT_TRUE(ws->upgraded());
    auto error = ws->until("error", 30000ms);
    ASSERT_TRUE(error);
    EXPECT_EQ(text_of(error->json(), "message"), "Proses Android berhenti saat mulai. Periksa log sesi.");
    EXPECT_TRUE(ws->wait_end());
    EXPECT_EQ(ws->close_code(), 1011);
    ASSERT_TRUE(eventually([&] { return bench.session_count() == 0; }));
    EXPECT_EQ(bench.phone.forwards(), 0u);
    std::string log;
    read_file(bench.bridge->root() / "logs" / (id + ".log"), log);
    EXPECT_NE(log.find("simulated start failure"), std::string::npos) << log;
    // No app was started, so there is nothing to clean up.
    EXPECT_EQ(bench.bridge->get("/api/diagnostics").json().as_object().at("backgroundCleanup").as_array().size(), 0u);
}

// A server jar of another version on the phone refuses to run; the window names both versions.
TEST(SessionFailure, AServerOfAnotherVersionIsNamed) {
    SessionBench bench("server-version");
    REQUIRE_PHONE(bench);
    ASSERT_EQ(bench.phone.ctl("set global server_version '\"4.1\"'"), "");
    const std::string id = bench.open_id(kNotes);
    ASSERT_FALSE(id.empty());
    auto ws = bench.socket(id);
    ASSERT_TRUE(ws->upgraded());
    auto error = ws->until("error", 30000ms);
    ASSERT_TRUE(error);
    EXPECT_EQ(text_of(error->json(), "message"), "Versi server scrcpy di HP (4.1) tidak cocok dengan penghubung (" CALVORINTH_SCRCPY_VERSION
                                                 "). Pasang ulang paket Calvorinth.");
    EXPECT_TRUE(ws->wait_end());
    ASSERT_TRUE(eventually([&] { return bench.session_count() == 0; }));
    EXPECT_EQ(bench.phone.forwards(), 0u);
}

struct HideCase {
    const char* preferences;  // the package and the preferences
    const char* hidden;      // the adaptive message when hidden, "" when nothing happens
    const char* resize_hex;  // RESIZE_DISPLAY written when hiding
};

TEST(DisplayControl, HidingFollowsTheSavingLevel) {
    SessionBench bench("hide");
    REQUIRE_PHONE(bench);
    const HideCase cases[] = {
        {R"("org.example.notes","fps":30,"saving":"balanced")", R"({"type":"adaptive","visible":false,"width":960,"height":540})", "15 03 C0 02 1C"},
        {R"("org.example.maps","fps":30,"saving":"max")", R"({"type":"adaptive","visible":false,"width":640,"height":360})", "15 02 80 01 68"},
        {R"("org.example.music","fps":30,"saving":"light")", R"({"type":"adaptive","visible":false,"width":1600,"height":900})", "15 06 40 03 84"},
        {R"("org.example.calendar")", R"({"type":"adaptive","visible":false,"width":640,"height":360})", "15 02 80 01 68"},
        {R"("org.example.weather","fps":30,"saving":"off")", "", ""},
    };
    struct Running {
        std::string id;
        std::unique_ptr<WsClient> ws;
        long long display;
    };
    std::vector<Running> sessions;
    for (const HideCase& c : cases) {
        auto [id, ws] = bench.running(std::string(R"({"audio":false,"size":"1600x900","package":)") + c.preferences + "}");
        ASSERT_FALSE(id.empty()) << c.preferences;
        ASSERT_TRUE(eventually([&] { return bench.diagnostics_of(id).at("virtualDisplayId").is_int64(); }));
        sessions.push_back({id, std::move(ws), bench.diagnostics_of(id).at("virtualDisplayId").as_int64()});
    }
    for (std::size_t i = 0; i < sessions.size(); ++i) {
        const HideCase& c = cases[i];
        SCOPED_TRACE(c.preferences);
        WsClient& ws = *sessions[i].ws;
        ws.seen.clear();
        ws.send(json::object{{"type", "visibility"}, {"visible", false}});
        // A resize to the current size answers `resized` after the visibility change is done.
        ws.send(json::object{{"type", "resize"}, {"width", 1600}, {"height", 900}});
        auto resized = ws.until("resized");
        ASSERT_TRUE(resized);
        std::string adaptive;
        for (const auto& m : ws.seen)
            if (m.type() == "adaptive") adaptive = to_json_text(m.json());
        EXPECT_EQ(adaptive, c.hidden);
        if (!*c.resize_hex) {
            EXPECT_TRUE(bench.phone.display_hex("RESIZE_DISPLAY", sessions[i].display).empty());
            continue;
        }
        // The bridge has written the resize; the phone reads its control socket on its own time.
        EXPECT_TRUE(eventually([&] { return !bench.phone.display_hex("RESIZE_DISPLAY", sessions[i].display).empty(); }));
        EXPECT_EQ(bench.phone.display_hex("RESIZE_DISPLAY", sessions[i].display), std::vector<std::string>{c.resize_hex});
        EXPECT_EQ(bench.diagnostics_of(sessions[i].id).at("visible").as_bool(), false);
        ws.send(json::object{{"type", "visibility"}, {"visible", true}});
        auto shown = ws.until("adaptive");
        ASSERT_TRUE(shown);
        EXPECT_EQ(to_json_text(shown->json()), R"({"type":"adaptive","visible":true,"width":1600,"height":900})");
        EXPECT_TRUE(ws.until_frame(is_video_key));
    }
}

TEST(DisplayControl, ResizeThrottleAndRotation) {
    SessionBench bench("resize");
    REQUIRE_PHONE(bench);
    auto [id, ws] = bench.running(R"({"package":"org.example.notes","audio":false,"size":"1600x900"})");
    ASSERT_FALSE(id.empty());

    // Past the key-frame interval of the start, so a request after the resize could go out.
    std::this_thread::sleep_for(Session::kKeyFrameInterval + 100ms);
    const std::size_t resets = bench.phone.control_hex("RESET_VIDEO").size();
    ws->seen.clear();
    ws->send(json::object{{"type", "resize"}, {"width", 1280}, {"height", 720}});
    ws->send(json::object{{"type", "resize"}, {"width", 1600}, {"height", 900}});
    auto resized = ws->until("resized");
    ASSERT_TRUE(resized);
    EXPECT_EQ(to_json_text(resized->json()),
              R"({"type":"resized","width":1280,"height":720,"effectiveSize":"1280x720","visible":true,"layoutPolicy":"window"})");
    auto skipped = ws->until("resizeSkipped");
    ASSERT_TRUE(skipped);
    EXPECT_EQ(to_json_text(skipped->json()), R"({"type":"resizeSkipped","message":"Tunggu perubahan ukuran sebelumnya."})");
    EXPECT_EQ(bench.phone.control_hex("RESIZE_DISPLAY"), std::vector<std::string>{"15 05 00 02 D0"});
    // The phone's new size comes once its debounce has passed; it may come before the
    // throttle's answer to the second resize, and a restart before the resize may come first.
    auto is_new_size = [](const WsMessage& m) {
        return m.type() == "size" && to_json_text(m.json()) == R"({"type":"size","width":1280,"height":720})";
    };
    bool new_size = std::any_of(ws->seen.begin(), ws->seen.end(), is_new_size);
    while (!new_size) {
        auto size = ws->until("size");
        ASSERT_TRUE(size) << "the phone's new size";
        new_size = is_new_size(*size);
    }
    // The phone restarts its encoder for the resize by itself: a key-frame request while it
    // waits out its debounce would restart it once more, at the old size.
    EXPECT_TRUE(ws->until_frame([](const WsMessage& m) { return m.kind() == 1 && m.key(); }));
    EXPECT_EQ(bench.phone.control_hex("RESET_VIDEO").size(), resets);

    // The same size again: answered, nothing written.
    ws->send(json::object{{"type", "resize"}, {"width", 1280}, {"height", 720}});
    ASSERT_TRUE(ws->until("resized"));
    EXPECT_EQ(bench.phone.control_hex("RESIZE_DISPLAY").size(), 1u);

    // Rotation turns the display at once, whatever the throttle says.
    ws->send(json::object{{"type", "rotate"}, {"orientation", "portrait"}});
    auto rotated = ws->until("orientation");
    ASSERT_TRUE(rotated);
    EXPECT_EQ(to_json_text(rotated->json()), R"({"type":"orientation","state":"portrait","rotated":true})");
    EXPECT_EQ(bench.phone.control_hex("RESIZE_DISPLAY").back(), "15 02 D0 05 00");
    EXPECT_EQ(bench.diagnostics_of(id).at("orientation").as_string(), "portrait");

    // Refusals are warnings; the socket stays.
    const std::pair<json::object, const char*> refusals[] = {
        {json::object{{"type", "rotate"}, {"orientation", "sideways"}}, "Orientasi rotasi tidak valid."},
        {json::object{{"type", "resize"}, {"width", 1280}, {"height", 720}, {"layoutPolicy", "tablet"}},
         "Optimasi layout tidak valid."},
        {json::object{{"type", "resize"}, {"width", 100}, {"height", 720}}, "Nilai kontrol di luar batas."},
        {json::object{{"type", "visibility"}, {"visible", "no"}}, "Status tampilan tidak valid."},
    };
    for (const auto& [message, text] : refusals) {
        ws->send(message);
        auto warning = ws->until("warning");
        ASSERT_TRUE(warning) << text;
        EXPECT_EQ(text_of(warning->json(), "message"), text);
    }
}

TEST(DisplayControl, MirrorSessionFollowsThePhone) {
    SessionBench bench("mirror");
    REQUIRE_PHONE(bench);
    auto [id, ws] = bench.running(R"({"mode":"mirror","size":"1280x720","audio":false})");
    ASSERT_FALSE(id.empty());
    // The phone's display is switched on and never resized.
    EXPECT_EQ(bench.phone.control_hex("SET_DISPLAY_POWER", true), std::vector<std::string>{"0A 01"});
    ws->send(json::object{{"type", "resize"}, {"width", 1600}, {"height", 900}});
    ws->send(json::object{{"type", "rotate"}, {"orientation", "portrait"}});
    auto warning = ws->until("warning");
    ASSERT_TRUE(warning);
    EXPECT_EQ(text_of(warning->json(), "message"), "Orientasi mirroring mengikuti HP.");
    for (const auto& m : ws->seen) EXPECT_NE(m.type(), "resized");
    EXPECT_EQ(bench.phone.control_hex("RESIZE_DISPLAY", true).size(), 0u);
    // Home goes to the phone in a mirror session.
    ws->send(json::object{{"type", "key"}, {"key", 3}});
    EXPECT_TRUE(eventually([&] { return bench.phone.control_hex("INJECT_KEYCODE", true).size() == 2; }));

    // An app opened next to the mirror keeps the phone's screen on.
    Reply app = bench.open(R"({"package":"org.example.maps"})");
    ASSERT_EQ(app.status, 200u);
    EXPECT_FALSE(app.json().as_object().at("options").as_object().at("screenOff").as_bool());
    EXPECT_EQ(app.json().as_object().at("audio").as_bool(), true);
}

TEST(AppExit, BackTwiceLeavesTheAppAndClosesTheSession) {
    SessionBench bench("back");
    REQUIRE_PHONE(bench);
    auto [id, ws] = bench.running(R"({"package":"org.example.notes","audio":false})");
    ASSERT_FALSE(id.empty());
    ws->send(json::object{{"type", "key"}, {"key", 4}});
    ws->send(json::object{{"type", "key"}, {"key", 4}});
    auto exited = ws->until("appExited", 8000ms);
    ASSERT_TRUE(exited);
    EXPECT_EQ(to_json_text(exited->json()), R"({"type":"appExited","package":"org.example.notes"})");
    EXPECT_TRUE(ws->wait_end());
    ASSERT_TRUE(eventually([&] { return bench.session_count() == 0; }));
    EXPECT_EQ(bench.phone.forwards(), 0u);
    auto records = bench.bridge->get("/api/diagnostics").json().as_object().at("backgroundCleanup").as_array();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].as_object().at("state").as_string(), "requested");
}

TEST(AppExit, HomeAndRecentStayOnTheDesktop) {
    SessionBench bench("home");
    REQUIRE_PHONE(bench);
    auto [id, ws] = bench.running(R"({"package":"org.example.notes","audio":false})");
    ASSERT_FALSE(id.empty());
    ws->send(json::object{{"type", "key"}, {"key", 3}});
    auto minimize = ws->until("desktopAction");
    ASSERT_TRUE(minimize);
    EXPECT_EQ(to_json_text(minimize->json()), R"({"type":"desktopAction","action":"minimize"})");
    ws->send(json::object{{"type", "key"}, {"key", 187}});
    auto launcher = ws->until("desktopAction");
    ASSERT_TRUE(launcher);
    EXPECT_EQ(to_json_text(launcher->json()), R"({"type":"desktopAction","action":"launcher"})");
    ws->send(json::object{{"type", "key"}, {"key", 66}});
    ASSERT_TRUE(eventually([&] { return !bench.phone.control_hex("INJECT_KEYCODE").empty(); }));
    EXPECT_EQ(bench.phone.control_hex("INJECT_KEYCODE"),
              (std::vector<std::string>{"00 00 00 00 00 42 00 00 00 00 00 00 00 00", "00 01 00 00 00 42 00 00 00 00 00 00 00 00"}));
}

TEST(SessionSettings, StreamChangesNeedARestartAndDensityIsApplied) {
    SessionBench bench("settings");
    REQUIRE_PHONE(bench);
    auto [id, ws] = bench.running(R"({"package":"org.example.notes","audio":false,"fps":30,"videoBitrate":4.1})");
    ASSERT_FALSE(id.empty());
    // Display settings need the display id, which the start learns in its orientation set-up;
    // its end is announced with the orientation message (possibly already passed over).
    const bool announced = std::any_of(ws->seen.begin(), ws->seen.end(),
                                       [](const WsMessage& m) { return m.type() == "orientation"; });
    if (!announced) {
        ASSERT_TRUE(ws->until("orientation"));
    }
    Reply changed = bench.bridge->post("/api/sessions/" + id + "/settings", R"({"fps":60})");
    ASSERT_EQ(changed.status, 200u) << changed.body;
    json::object reply = changed.json().as_object();
    EXPECT_EQ(to_json_text(reply.at("restartRequired")), R"(["fps"])");
    EXPECT_EQ(reply.at("options").as_object().at("fps").as_int64(), 30);
    // The running bit rate is compared as the server got it (4.1 Mb/s runs as 4099999 b/s).
    struct {
        const char* body;
        const char* restart;
    } bitrates[] = {
        {R"({"videoBitrate":4.1})", "[]"},
        {R"({"videoBitrate":4.1,"fps":30})", "[]"},
        {R"({"videoBitrate":4.2})", R"(["videoBitrate"])"},
        {R"({"videoBitrate":4})", R"(["videoBitrate"])"},
    };
    for (const auto& c : bitrates) {
        SCOPED_TRACE(c.body);
        Reply r = bench.bridge->post("/api/sessions/" + id + "/settings", c.body);
        ASSERT_EQ(r.status, 200u) << r.body;
        EXPECT_EQ(to_json_text(r.json().as_object().at("restartRequired")), c.restart);
    }

    Reply denser = bench.bridge->post("/api/sessions/" + id + "/settings", R"({"density":240})");
    ASSERT_EQ(denser.status, 200u) << denser.body;
    EXPECT_EQ(to_json_text(denser.json().as_object().at("restartRequired")), "[]");
    EXPECT_EQ(denser.json().as_object().at("options").as_object().at("density").as_int64(), 240);
    bool applied = false;
    const json::object dump = bench.phone.dump();
    for (const auto& d : dump.at("phones").as_array()[0].as_object().at("displays").as_array())
        if (d.as_object().at("virtual").as_bool() && d.as_object().at("density").as_int64() == 240) applied = true;
    EXPECT_TRUE(applied);

    EXPECT_EQ(bench.bridge->post("/api/sessions/" + id + "/settings", R"({"density":100})").body,
              R"({"error":"DPI harus bilangan bulat 120–640."})");
    EXPECT_EQ(bench.bridge->post("/api/sessions/" + id + "/settings", R"({"orientation":"up"})").body,
              R"({"error":"Pengaturan sesi tidak valid."})");
    EXPECT_EQ(bench.bridge->post("/api/sessions/0123456789abcdef/settings", "{}").body,
              R"({"error":"Sesi tidak tersedia."})");
}

TEST(SessionCreation, ChecksLimitsAndSharing) {
    SessionBench bench("create");
    ASSERT_TRUE(bench.phone.available()) << "the simulated phone is not built";
    EXPECT_EQ(bench.open(kNotes).body, R"({"error":"Hubungkan HP dahulu."})");
    ASSERT_TRUE(bench.connect());
    EXPECT_EQ(bench.open(R"({"package":"org.example.absent"})").body,
              R"({"error":"Muat ulang daftar aplikasi HP sebelum membukanya."})");

    Reply first = bench.open(kNotes);
    ASSERT_EQ(first.status, 200u);
    EXPECT_TRUE(first.json().as_object().at("audio").as_bool());
    Reply second = bench.open(R"({"package":"org.example.maps"})");
    EXPECT_FALSE(second.json().as_object().at("audio").as_bool()) << "only one session plays sound";
    EXPECT_TRUE(second.json().as_object().at("options").as_object().at("screenOff").as_bool());
    EXPECT_EQ(bench.open(kNotes).body, R"({"error":"Aplikasi ini sudah dibuka. Gunakan jendelanya yang ada."})");
    ASSERT_EQ(bench.open(R"({"mode":"mirror"})").status, 200u);
    EXPECT_EQ(bench.open(R"({"mode":"mirror"})").body, R"({"error":"Aplikasi ini sudah dibuka. Gunakan jendelanya yang ada."})");
    ASSERT_EQ(bench.open(R"({"package":"org.example.music"})").status, 200u);
    ASSERT_EQ(bench.open(R"({"package":"org.example.calendar"})").status, 200u);
    EXPECT_EQ(bench.open(R"({"package":"org.example.chat"})").body,
              R"({"error":"Batas saat ini 5 jendela. Tutup satu aplikasi untuk membuka yang lain."})");
    // Reserved sessions are not recoverable: they never started.
    EXPECT_EQ(bench.bench_state().at("recoverable").as_array().size(), 0u);
    EXPECT_EQ(bench.bench_state().at("sessions").as_int64(), 5);
    const std::string id(first.json().as_object().at("id").as_string());
    EXPECT_EQ(bench.bridge->post("/api/sessions/" + id + "/stop", "{}").body,
              R"({"message":"Sesi ditutup.","backgroundCleanup":"not-started"})");
    EXPECT_EQ(bench.bench_state().at("sessions").as_int64(), 4);
}

TEST(SessionInput, RefusedMessagesKeepTheSocketAndNeverReachThePhone) {
    SessionBench bench("input");
    REQUIRE_PHONE(bench);
    auto [id, ws] = bench.running(R"({"package":"org.example.notes","audio":false})");
    ASSERT_FALSE(id.empty());
    const std::pair<std::string, std::string> refusals[] = {
        {R"({"type":"ack","count":9})", "Nilai kontrol di luar batas."},
        {R"({"type":"ack","count":0})", "Nilai kontrol di luar batas."},
        {R"({"type":"audioAck"})", "Nilai kontrol di luar batas."},
        {R"([1,2])", "Permintaan tidak valid."},
        {R"({"type":"warp"})", "Perintah tidak didukung."},
        {R"({"type":"touch","action":0,"x":1600,"y":0})", "Nilai kontrol di luar batas."},
        {R"({"type":"key","key":26})", "Gunakan tombol layar HP, bukan Power keyboard."},
        {R"({"type":"key","key":3.0})", "Nilai kontrol di luar batas."},
        {R"({"type":"scroll","x":1,"y":1,"amount":3.5})", "Nilai scroll di luar batas."},
    };
    for (const auto& [message, text] : refusals) {
        ws->send_text(message);
        auto warning = ws->until("warning");
        ASSERT_TRUE(warning) << message;
        EXPECT_EQ(text_of(warning->json(), "message"), text) << message;
    }
    ws->send_text("{not json");
    auto syntax = ws->until("warning");
    ASSERT_TRUE(syntax);
    EXPECT_FALSE(text_of(syntax->json(), "message").empty());

    // Nothing refused reached the phone; the next valid message does, whole.
    ws->send(json::object{{"type", "text"}, {"text", "ok"}});
    // The picture's last pixel: the phone made the 1600x900 display 1600x896.
    ws->send(json::object{{"type", "touch"}, {"action", 0}, {"x", 1599}, {"y", 895}});
    ASSERT_TRUE(eventually([&] { return !bench.phone.control_hex("INJECT_TOUCH_EVENT").empty(); }));
    EXPECT_EQ(bench.phone.control_hex("INJECT_TEXT"), std::vector<std::string>{"01 00 00 00 02 6F 6B"});
    for (const auto& message : bench.phone.controls()) EXPECT_NE(message.at("type").as_string(), "UNKNOWN");
    EXPECT_TRUE(bench.phone.control_hex("INJECT_KEYCODE").empty());

    // A message over 4096 bytes ends only the connection; the session waits to be resumed.
    ws->send_text(R"({"type":"text","text":")" + std::string(5000, 'a') + "\"}");
    EXPECT_TRUE(ws->wait_end());
    ASSERT_TRUE(eventually([&] { return bench.bench_state().at("recoverable").as_array().size() == 1; }));
    auto again = bench.socket(id);
    ASSERT_TRUE(again->upgraded());
    EXPECT_TRUE(again->until("connected"));
}

}  // namespace
}  // namespace calvorinth::bridge::testing
