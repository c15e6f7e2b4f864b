// Sessions under the simulated phone's faults, through the real bridge, its HTTP routes and a
// browser window's WebSocket: the time limits (heartbeat, send limit, socket deadline, metadata),
// audio that never starts, a wrong or short handshake, a broken control socket, the window
// manager refusing, the exit probe's uncertain answers, and a phone lost mid-session.
#include "session_harness.hpp"

#include <gtest/gtest.h>

namespace calvorinth::bridge::testing {
namespace {

// A test that cannot reach the simulated phone fails: the phone is built with these tests.
#define REQUIRE_PHONE(bench) ASSERT_TRUE((bench).connect()) << "the simulated phone did not connect"

using Clock = std::chrono::steady_clock;

constexpr std::string_view kSessionFailedText = "Sesi Android gagal. Periksa logs.";
// The same, from a session that had switched the phone's screen off and can no longer switch it on.
constexpr std::string_view kSessionFailedScreenOffText =
    "Sesi Android gagal. Periksa logs. Layar HP mungkin masih mati. Tekan tombol daya HP.";
constexpr std::string_view kStreamBrokenText = "Saluran HP terputus. Gunakan Buka ulang sesi. ";

std::string text_of(const json::object& object, std::string_view key) {
    auto it = object.find(key);
    return it != object.end() && it->value().is_string() ? std::string(it->value().as_string()) : "";
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

json::object phone_state(const PhoneSim& phone) {
    return phone.dump().at("phones").as_array().at(0).as_object();
}

// The phone's view of a session's virtual display (empty when it has none).
json::object display_of(SessionBench& bench, const std::string& id) {
    const json::value display = bench.diagnostics_of(id)["virtualDisplayId"];
    if (!display.is_int64()) return {};
    const json::object phone = phone_state(bench.phone);
    for (const auto& d : phone.at("displays").as_array())
        if (d.as_object().at("id").as_int64() == display.as_int64()) return d.as_object();
    return {};
}

// The state of one socket of the scrcpy server behind a session: "open", "dropped", "reset",
// "stalled", or "" when there is none.
std::string stream_status(SessionBench& bench, const std::string& id, std::string_view socket) {
    const json::object display = display_of(bench, id);
    if (display.empty()) return "";
    const json::object streams = phone_state(bench.phone).at("streams").as_object();
    const json::value* server = streams.if_contains(display.at("owner").as_string());
    if (!server) return "";
    return text_of(server->as_object(), socket);
}

// adb commands the phone ran whose arguments, joined by spaces, contain `part`.
std::size_t commands_with(const PhoneSim& phone, std::string_view part) {
    std::size_t count = 0;
    const json::object dump = phone.dump();
    for (const auto& command : dump.at("commands").as_array()) {
        std::string line;
        for (const auto& arg : command.as_object().at("args").as_array()) line += std::string(arg.as_string()) + " ";
        if (line.find(part) != std::string::npos) ++count;
    }
    return count;
}

// Keeps a window alive while the test waits on something else: reads for a moment, answering
// pings and acknowledging video; text messages are kept in `seen`.
void serve(WsClient& ws) {
    const auto end = Clock::now() + 60ms;
    while (Clock::now() < end) {
        auto m = ws.next(20ms);
        if (!m) return;
        if (!m->binary) ws.seen.push_back(*m);
        else if (m->kind() == 1) ws.ack();
        else ws.send(json::object{{"type", "audioAck"}, {"count", 1}});
    }
}

// Waits for the start's last announcement, after which the display id is known.
void wait_orientation(WsClient& ws) {
    const bool announced =
        std::any_of(ws.seen.begin(), ws.seen.end(), [](const WsMessage& m) { return m.type() == "orientation"; });
    if (!announced) {
        ASSERT_TRUE(ws.until("orientation")) << "the start never ended";
    }
}

// The next text message, acknowledging video on the way when `ack` is set.
std::optional<WsMessage> next_text(WsClient& ws, std::chrono::milliseconds limit, bool ack = true) {
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
        auto m = ws.next(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
        if (!m) return std::nullopt;
        if (!m->binary) return m;
        if (ack && m->kind() == 1) ws.ack();
    }
    return std::nullopt;
}

const char* const kQuiet = R"({"package":"org.example.notes","audio":false})";

// The three long limits run side by side: a window that stopped answering pings (heartbeat 15 s,
// pong 7.5 s), a phone whose metadata is late (15 s) and a server that never sends its first
// byte (25 s). A window that answers stays.
TEST(SessionLimits, HeartbeatSocketDeadlineAndMetadataLimitEachEndOnlyTheirSession) {
    SessionBench bench("limits");
    REQUIRE_PHONE(bench);
    auto [answering_id, answering] = bench.running(kQuiet);
    ASSERT_FALSE(answering_id.empty());
    auto [silent_id, silent] = bench.running(R"({"package":"org.example.maps","audio":false})");
    ASSERT_FALSE(silent_id.empty());
    const auto silent_since = Clock::now();  // its window stays open and reads nothing from now on

    ASSERT_EQ(bench.phone.ctl("fault handshake meta-delay=20000"), "");
    const std::string meta_id = bench.open_id(R"({"package":"org.example.music","audio":false})");
    ASSERT_FALSE(meta_id.empty());
    auto meta = bench.socket(meta_id);
    const auto meta_since = Clock::now();
    ASSERT_TRUE(meta->upgraded());
    // Its server holds its sockets and waits: only then may the next server get another fault.
    ASSERT_TRUE(eventually([&] {
        serve(*answering);
        return phone_state(bench.phone).at("streams").as_object().size() == 3;
    }));
    ASSERT_EQ(bench.phone.ctl("fault handshake off"), "");
    ASSERT_EQ(bench.phone.ctl("fault handshake byte-delay=30000"), "");
    const std::string late_id = bench.open_id(R"({"package":"org.example.calendar","audio":false})");
    ASSERT_FALSE(late_id.empty());
    auto late = bench.socket(late_id);
    const auto late_since = Clock::now();
    ASSERT_TRUE(late->upgraded());

    std::optional<double> silent_dropped, meta_failed, late_failed;
    std::string meta_text, late_text;
    auto watch_error = [](WsClient& ws, std::optional<double>& when, std::string& text, Clock::time_point since) {
        if (when) return;
        if (auto m = ws.next(30ms); m && m->type() == "error") {
            when = seconds_since(since);
            text = text_of(m->json(), "message");
        }
    };
    const auto start = Clock::now();
    while ((!silent_dropped || !meta_failed || !late_failed) && Clock::now() - start < 40s) {
        serve(*answering);
        watch_error(*meta, meta_failed, meta_text, meta_since);
        watch_error(*late, late_failed, late_text, late_since);
        if (!silent_dropped && bench.diagnostics_of(silent_id).at("detached").as_bool())
            silent_dropped = seconds_since(silent_since);
    }

    ASSERT_TRUE(meta_failed) << "the metadata limit never ended the start";
    EXPECT_EQ(meta_text, kSessionFailedText) << "a time limit has no text of its own";
    EXPECT_GE(*meta_failed, 15.0);
    EXPECT_LE(*meta_failed, 19.0);
    ASSERT_TRUE(late_failed) << "the socket deadline never ended the start";
    EXPECT_EQ(late_text, "Android tidak membuka saluran video dalam 25 detik. Periksa log sesi.");
    EXPECT_GE(*late_failed, 25.0);
    EXPECT_LE(*late_failed, 29.0);
    ASSERT_TRUE(silent_dropped) << "the silent window was never dropped";
    // The first ping comes 15 s after its start, the missing pong is noticed 7.5 s later.
    EXPECT_GE(*silent_dropped, 21.5);
    EXPECT_LE(*silent_dropped, 26.5);
    for (WsClient* failed : {meta.get(), late.get()}) {
        EXPECT_TRUE(failed->wait_end());
        EXPECT_EQ(failed->close_code(), 1011);
    }

    // Only the failed starts are gone; the dropped window's session waits to be resumed, and
    // the window that answered is still attached.
    ASSERT_TRUE(eventually([&] {
        serve(*answering);
        return bench.session_count() == 2;
    }));
    EXPECT_FALSE(bench.diagnostics_of(answering_id).at("detached").as_bool());
    const json::array recoverable = bench.bench_state().at("recoverable").as_array();
    ASSERT_EQ(recoverable.size(), 1u);
    EXPECT_EQ(recoverable[0].as_object().at("id").as_string(), silent_id);
    EXPECT_EQ(bench.phone.forwards(), 2u);
}

// A window that stops reading while it still acknowledges: the bridge's sends pile up in the
// socket until one cannot be handed over within 3 s, and the connection is dropped. The
// session stays and resumes.
TEST(SessionLimits, AWindowThatStopsReadingIsDroppedAfterTheSendLimit) {
    SessionBench bench("send-limit", R"(, "replay": {"fps": 60, "packet_bytes": 300000, "frames": 10})");
    REQUIRE_PHONE(bench);
    auto [id, ws] = bench.running(R"({"package":"org.example.notes","audio":false,"size":"1280x720"})");
    ASSERT_FALSE(id.empty());
    const auto stopped = Clock::now();
    const bool dropped = eventually(
        [&] {
            try {
                ws->ack(8);  // keeps the in-flight count low: only the socket can hold video back
            } catch (const boost::system::system_error&) {
            }
            return bench.diagnostics_of(id).at("detached").as_bool();
        },
        15000ms);
    ASSERT_TRUE(dropped) << "a window that does not read was never dropped";
    const double took = seconds_since(stopped);
    EXPECT_GE(took, 3.0);
    EXPECT_LT(took, 12.0) << "well before the heartbeat could have dropped it";

    ASSERT_TRUE(eventually([&] { return bench.bench_state().at("recoverable").as_array().size() == 1; }));
    ws.reset();
    auto again = bench.socket(id);
    ASSERT_TRUE(again->upgraded());
    auto connected = again->until("connected");
    ASSERT_TRUE(connected);
    EXPECT_TRUE(connected->json().at("resumed").as_bool());
    EXPECT_TRUE(again->until_frame([](const WsMessage& m) { return m.kind() == 1 && m.key(); }));
}

TEST(SessionAudio, AudioThatFailsToStartOrStopsLeavesVideoRunning) {
    SessionBench bench("audio-faults");
    REQUIRE_PHONE(bench);
    struct Case {
        std::string fault;  // phone-sim-ctl arguments
        bool announced;     // the audio format is announced before the failure
        const char* warning;
    };
    const Case cases[] = {
        {std::string("fault audio ") + kPhone + " disabled", false, "HP tidak menyediakan audio; video tetap berjalan."},
        {"fault socket audio drop 0", false, "Audio berhenti: Aliran HP berakhir."},
        {"fault socket audio drop 5", true, "Audio berhenti: Aliran HP berakhir."},
        // Silent before its codec id: given up on after 15 s.
        {"fault socket audio stall 0", false, "Audio berhenti: HP tidak mengirim codec audio dalam 15 detik."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        ASSERT_EQ(bench.phone.ctl("fault clear"), "");
        ASSERT_EQ(bench.phone.ctl(c.fault), "");
        Reply opened = bench.open(R"({"package":"org.example.notes"})");
        ASSERT_EQ(opened.status, 200u) << opened.body;
        ASSERT_TRUE(opened.json().as_object().at("audio").as_bool());
        const std::string id(opened.json().as_object().at("id").as_string());
        auto ws = bench.socket(id);
        auto warning = ws->until("warning", 25000ms);
        ASSERT_TRUE(warning);
        EXPECT_EQ(text_of(warning->json(), "message"), c.warning);
        const bool announced =
            std::any_of(ws->seen.begin(), ws->seen.end(), [](const WsMessage& m) { return m.type() == "audio"; });
        EXPECT_EQ(announced, c.announced);
        // Video goes on after it.
        EXPECT_TRUE(ws->until_frame([](const WsMessage& m) { return m.kind() == 1 && !m.config(); }));
        EXPECT_FALSE(bench.diagnostics_of(id).at("detached").as_bool());
        EXPECT_EQ(bench.bridge->post("/api/sessions/" + id + "/stop", "{}").status, 200u);
        EXPECT_TRUE(ws->wait_end());
        EXPECT_EQ(ws->close_code(), 1000);
    }
}

// The phone's audio encoder failing (codec id 1) takes its whole server down: the window is told
// it was the sound, and a session without sound works.
TEST(SessionAudio, AnAudioEncoderFailureEndsTheSessionAndNamesTheSound) {
    SessionBench bench("audio-encoder");
    REQUIRE_PHONE(bench);
    ASSERT_EQ(bench.phone.ctl(std::string("fault audio ") + kPhone + " error"), "");
    const std::string id = bench.open_id(R"({"package":"org.example.notes"})");
    ASSERT_FALSE(id.empty());
    auto ws = bench.socket(id);
    auto error = ws->until("error", 15000ms);
    ASSERT_TRUE(error);
    EXPECT_TRUE(text_of(error->json(), "message")
                    .starts_with("Encoder audio HP gagal, dan server scrcpy ikut berhenti. Buka ulang sesi tanpa suara."))
        << text_of(error->json(), "message");
    EXPECT_TRUE(error->json().contains("audioFailed") && error->json().at("audioFailed").as_bool());
    EXPECT_TRUE(ws->wait_end());
    EXPECT_EQ(ws->close_code(), 1011);
    ASSERT_TRUE(eventually([&] { return bench.session_count() == 0; }));

    // Running: its first key frame came.
    auto [quiet, quiet_ws] = bench.running(R"({"package":"org.example.notes","audio":false})");
    EXPECT_FALSE(quiet.empty());
}

TEST(SessionStart, AWrongOrShortHandshakeFailsTheStart) {
    SessionBench bench("handshake");
    REQUIRE_PHONE(bench);
    const std::pair<const char*, const char*> cases[] = {
        {"byte=7", "Handshake Android tidak sesuai."},
        {"meta-cut=10", "Saluran Android tertutup sebelum data awal diterima."},
        {"meta-cut=66", "Saluran Android tertutup sebelum data awal diterima."},
    };
    for (const auto& [fault, text] : cases) {
        SCOPED_TRACE(fault);
        ASSERT_EQ(bench.phone.ctl("fault handshake off"), "");
        ASSERT_EQ(bench.phone.ctl(std::string("fault handshake ") + fault), "");
        const std::string id = bench.open_id(kQuiet);
        ASSERT_FALSE(id.empty());
        auto ws = bench.socket(id);
        const auto since = Clock::now();
        auto error = ws->until("error", 10000ms);
        ASSERT_TRUE(error);
        EXPECT_EQ(text_of(error->json(), "message"), text);
        EXPECT_LT(seconds_since(since), 5.0) << "refused at once, not retried until a deadline";
        EXPECT_TRUE(ws->wait_end());
        EXPECT_EQ(ws->close_code(), 1011);
        ASSERT_TRUE(eventually([&] { return bench.session_count() == 0; }));
        EXPECT_EQ(bench.phone.forwards(), 0u);
    }
}

// The phone names the display it made only once its stream has begun, and drops a START_APP
// that comes more than a second before that: the app is started once the display is known.
TEST(SessionStart, TheAppIsStartedOnceThePhoneNamesItsDisplay) {
    SessionBench bench("display-late");
    REQUIRE_PHONE(bench);
    ASSERT_EQ(bench.phone.ctl("fault handshake display-delay=3500"), "");
    auto [id, ws] = bench.running(kQuiet);
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(eventually([&] {
        const json::object display = display_of(bench, id);
        if (display.empty() || display.at("tasks").as_array().empty()) return false;
        return display.at("tasks").as_array().front().as_object().at("package").as_string() == "org.example.notes";
    })) << "the app runs on the session's display";
    EXPECT_EQ(bench.bridge->post("/api/sessions/" + id + "/stop", "{}").status, 200u);
    EXPECT_TRUE(ws->wait_end());

    // Never named: the start fails and says so, rather than showing an empty display.
    ASSERT_EQ(bench.phone.ctl("fault handshake display-delay=7000"), "");
    const std::string late = bench.open_id(kQuiet);
    ASSERT_FALSE(late.empty());
    auto late_ws = bench.socket(late);
    auto error = late_ws->until("error", 15000ms);
    ASSERT_TRUE(error);
    EXPECT_TRUE(text_of(error->json(), "message")
                    .starts_with("HP tidak menyebut layar virtual sesi dalam 5 detik; aplikasi tidak dibuka."))
        << text_of(error->json(), "message");
    EXPECT_TRUE(late_ws->wait_end());
    ASSERT_TRUE(eventually([&] { return bench.session_count() == 0; }));
}

// The window is closed while `adb forward` has made its forward but not yet reported the port
// (its client is killed): the forward is still found and removed.
TEST(SessionStart, AStopWhileTheForwardIsMadeLeavesNoForward) {
    SessionBench bench("forward-race");
    REQUIRE_PHONE(bench);
    ASSERT_EQ(bench.phone.ctl("fault command 'forward tcp:0' hang after"), "");
    const std::string id = bench.open_id(kQuiet);
    ASSERT_FALSE(id.empty());
    auto ws = bench.socket(id);
    ASSERT_TRUE(ws->upgraded());
    ASSERT_TRUE(eventually([&] { return bench.phone.forwards() == 1; })) << "the forward was never made";
    Reply stopped = bench.bridge->post("/api/sessions/" + id + "/stop", "{}");
    EXPECT_EQ(stopped.status, 200u) << stopped.body;
    EXPECT_TRUE(ws->wait_end());
    EXPECT_TRUE(eventually([&] { return bench.session_count() == 0; }));
    EXPECT_EQ(bench.phone.forwards(), 0u);
    EXPECT_EQ(bench.phone.servers(), 0u);
}

// The phone resets or closes the control socket; the window then resizes, or presses a key
// while hidden (nothing else is written then). The session ends at once with an error and 1011,
// without the window sending anything more, and nothing is reported done.
TEST(SessionControl, ABrokenControlSocketEndsTheSessionAtOnce) {
    SessionBench bench("control-break");
    REQUIRE_PHONE(bench);
    struct Case {
        const char* action;
        bool hidden;  // hidden and unacknowledged: the bridge writes nothing of its own
        json::object message;
        const char* status;
    };
    const Case cases[] = {
        {"reset", false, json::object{{"type", "resize"}, {"width", 1280}, {"height", 720}}, "reset"},
        {"drop", true, json::object{{"type", "key"}, {"key", 66}}, "dropped"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action);
        ASSERT_EQ(bench.phone.ctl("fault clear"), "");
        auto [id, ws] = bench.running(kQuiet);
        ASSERT_FALSE(id.empty());
        wait_orientation(*ws);
        // The start's last write (the phone's screen off) has arrived.
        ASSERT_TRUE(eventually([&] {
            serve(*ws);
            return bench.phone.control_hex("SET_DISPLAY_POWER").size() == 1;
        }));
        if (c.hidden) {
            ws->send(json::object{{"type", "visibility"}, {"visible", false}});
            ASSERT_TRUE(ws->until("adaptive", 5000ms, false));
        }
        ASSERT_EQ(bench.phone.ctl(std::string("fault socket control ") + c.action + " 0"), "");
        ASSERT_TRUE(eventually([&] {
            if (!c.hidden) serve(*ws);
            return stream_status(bench, id, "control") == c.status;
        }));
        const std::size_t keys = bench.phone.control_hex("INJECT_KEYCODE").size();
        try {
            ws->send(c.message);
        } catch (const boost::system::system_error&) {
            // The session may already have ended: what the window reads tells.
        }
        std::vector<std::string> texts;
        std::optional<WsMessage> error;
        while (auto m = next_text(*ws, 3000ms, !c.hidden)) {
            if (m->type() == "error") {
                error = m;
                break;
            }
            texts.push_back(to_json_text(m->json()));
        }
        ASSERT_TRUE(error) << "no error within 3 s after the control socket broke";
        EXPECT_EQ(text_of(error->json(), "message"), kSessionFailedScreenOffText);
        for (const auto& text : texts) EXPECT_EQ(text.find("\"resized\""), std::string::npos) << text;
        EXPECT_EQ(bench.phone.control_hex("INJECT_KEYCODE").size(), keys);
        EXPECT_TRUE(ws->wait_end());
        EXPECT_EQ(ws->close_code(), 1011);
        ASSERT_TRUE(eventually([&] { return bench.session_count() == 0; }));
        EXPECT_EQ(bench.phone.forwards(), 0u);
    }
}

TEST(DisplayFaults, OrientationFallsBackAndRestoresWhatItChanged) {
    SessionBench bench("orientation-fallback");
    REQUIRE_PHONE(bench);
    struct Case {
        const char* fault;
        std::size_t locks;      // `user-rotation … lock 0` commands run
        std::size_t restores;   // `user-rotation … free` commands run
    };
    const Case cases[] = {
        {"fault wm user-rotation garble", 0, 0},
        {"fault wm set-ignore-orientation-request fail times=1", 0, 1},
    };
    const std::string unsupported =
        R"({"type":"orientation","state":"unsupported","message":"Perangkat belum dapat mengunci landscape pada )"
        R"(sesi ini. Layar tetap dimulai melebar; orientasi akhir mengikuti Android/aplikasi."})";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        ASSERT_EQ(bench.phone.ctl("fault clear"), "");
        ASSERT_EQ(bench.phone.ctl(c.fault), "");
        const std::size_t locks = commands_with(bench.phone, " lock 0 ");
        const std::size_t restores = commands_with(bench.phone, " free ");
        const std::string id = bench.open_id(kQuiet);
        ASSERT_FALSE(id.empty());
        auto ws = bench.socket(id);
        auto orientation = ws->until("orientation");
        ASSERT_TRUE(orientation);
        EXPECT_EQ(to_json_text(orientation->json()), unsupported);
        EXPECT_EQ(bench.diagnostics_of(id).at("orientationState").as_string(), "unsupported");
        // The display is as the phone made it, and the session runs.
        const json::object display = display_of(bench, id);
        ASSERT_FALSE(display.empty());
        EXPECT_EQ(display.at("user_rotation").as_string(), "free");
        EXPECT_FALSE(display.at("ignore_orientation_request").as_bool());
        EXPECT_EQ(commands_with(bench.phone, " lock 0 ") - locks, c.locks);
        EXPECT_EQ(commands_with(bench.phone, " free ") - restores, c.restores);
        // A key frame passed over while waiting for the orientation counts: the next one may be
        // ten seconds of frames away.
        EXPECT_TRUE(ws->key_frames > 0 || ws->until_frame([](const WsMessage& m) { return m.kind() == 1 && m.key(); }));
        EXPECT_EQ(bench.bridge->post("/api/sessions/" + id + "/stop", "{}").status, 200u);
    }
}

TEST(DisplayFaults, SettingsRefusedByWmChangeNothingAndAFailureLaterRollsBack) {
    SessionBench bench("settings-faults");
    REQUIRE_PHONE(bench);
    auto [id, ws] = bench.running(kQuiet);
    ASSERT_FALSE(id.empty());
    wait_orientation(*ws);
    const std::string settings = "/api/sessions/" + id + "/settings";

    // The window manager refuses the density: the request fails with its words, nothing changed.
    ASSERT_EQ(bench.phone.ctl("fault wm density fail"), "");
    Reply refused = bench.bridge->post(settings, R"({"density":240})");
    EXPECT_EQ(refused.status, 400u);
    EXPECT_EQ(text_of(refused.json().as_object(), "error").rfind("Error: check logcat for more details.", 0), 0u)
        << refused.body;
    EXPECT_EQ(bench.diagnostics_of(id).at("density").as_int64(), 160);
    EXPECT_EQ(display_of(bench, id).at("density").as_int64(), 160);
    EXPECT_FALSE(bench.diagnostics_of(id).at("detached").as_bool());

    // The density goes through, then the display's resize meets a reset control socket: the
    // density is set back on the phone, the request fails, and the session ends. The window is
    // hidden and unacknowledged, so the bridge writes nothing else that could meet it first.
    ASSERT_EQ(bench.phone.ctl("fault wm off"), "");
    ws->send(json::object{{"type", "visibility"}, {"visible", false}});
    ASSERT_TRUE(ws->until("adaptive", 5000ms, false));
    ASSERT_EQ(bench.phone.ctl("fault socket control reset 0"), "");
    ASSERT_TRUE(eventually([&] { return stream_status(bench, id, "control") == "reset"; }));
    const std::size_t set_to_240 = commands_with(bench.phone, "wm density 240 -d");
    const std::size_t set_to_160 = commands_with(bench.phone, "wm density 160 -d");
    Reply failed = bench.bridge->post(settings, R"({"density":240})");
    EXPECT_EQ(failed.status, 400u);
    EXPECT_EQ(text_of(failed.json().as_object(), "error"), kSessionFailedText) << failed.body;
    EXPECT_EQ(commands_with(bench.phone, "wm density 240 -d") - set_to_240, 1u);
    EXPECT_EQ(commands_with(bench.phone, "wm density 160 -d") - set_to_160, 1u) << "the density is set back";
    auto error = ws->until("error", 5000ms, false);
    ASSERT_TRUE(error) << "the window learns that the session ended";
    EXPECT_EQ(text_of(error->json(), "message"), kSessionFailedScreenOffText);
    EXPECT_TRUE(ws->wait_end());
    EXPECT_EQ(ws->close_code(), 1011);
    ASSERT_TRUE(eventually([&] { return bench.session_count() == 0; }));
    EXPECT_EQ(bench.phone.forwards(), 0u);
}

// After Back, the probe asks the phone what its display shows. An answer it cannot trust gives
// "unknown" and ends the probe: no more dumps, no window closed. A clear answer still closes it.
TEST(AppExitFaults, UncertainAnswersStopTheProbeWithoutClosing) {
    SessionBench bench("exit-faults");
    REQUIRE_PHONE(bench);
    auto [id, ws] = bench.running(kQuiet);
    ASSERT_FALSE(id.empty());
    wait_orientation(*ws);
    const std::string dump = " shell dumpsys activity activities ";
    // The probe's checks come 0.6, 1.3 and 2.5 s after Back.
    constexpr auto kProbeSpan = 3000ms;
    const char* const faults[] = {
        "fault dump activity fail times=1",    // the dump fails
        "fault dump activity garble times=1",  // the dump is unreadable
        "fault dump activity cut=59 times=1",  // dumpsys timed out before the session's display
    };
    for (const char* fault : faults) {
        SCOPED_TRACE(fault);
        ASSERT_EQ(bench.phone.ctl("fault clear"), "");
        ASSERT_EQ(bench.phone.ctl(fault), "");
        const std::size_t before = commands_with(bench.phone, dump);
        ws->send(json::object{{"type", "key"}, {"key", 4}});
        const auto back = Clock::now();
        ASSERT_TRUE(eventually([&] {
            serve(*ws);
            return commands_with(bench.phone, dump) > before;
        }));
        ASSERT_TRUE(eventually([&] {
            serve(*ws);
            return bench.diagnostics_of(id).at("exitState").as_string() == "unknown";
        }));
        // Watched until the probe would have ended: the window stays, nothing more is asked.
        while (Clock::now() - back < kProbeSpan) serve(*ws);
        for (const auto& m : ws->seen) EXPECT_NE(m.type(), "appExited");
        EXPECT_FALSE(bench.diagnostics_of(id).at("detached").as_bool());
        EXPECT_EQ(commands_with(bench.phone, dump) - before, 1u);
    }
    // The same Back with a readable dump: the empty display is seen twice and the window closes.
    ASSERT_EQ(bench.phone.ctl("fault clear"), "");
    ws->send(json::object{{"type", "key"}, {"key", 4}});
    ASSERT_TRUE(ws->until("appExited", 8000ms));
    EXPECT_TRUE(ws->wait_end());
    ASSERT_TRUE(eventually([&] { return bench.session_count() == 0; }));

    // A session whose log no longer names its display cannot prove it: no dump is even asked.
    auto [other, other_ws] = bench.running(R"({"package":"org.example.maps","audio":false})");
    ASSERT_FALSE(other.empty());
    wait_orientation(*other_ws);
    std::ofstream(bench.bridge->root() / "logs" / (other + ".log"), std::ios::trunc).flush();
    const std::size_t before = commands_with(bench.phone, dump);
    other_ws->send(json::object{{"type", "key"}, {"key", 4}});
    const auto back = Clock::now();
    ASSERT_TRUE(eventually([&] {
        serve(*other_ws);
        return bench.diagnostics_of(other).at("exitState").as_string() == "unknown";
    }));
    while (Clock::now() - back < kProbeSpan) serve(*other_ws);
    for (const auto& m : other_ws->seen) EXPECT_NE(m.type(), "appExited");
    EXPECT_EQ(commands_with(bench.phone, dump), before);
    EXPECT_FALSE(bench.diagnostics_of(other).at("detached").as_bool());
}

TEST(PhoneLost, TheSessionEndsWithItsMessageAndLeavesNoForward) {
    SessionBench bench("phone-lost");
    REQUIRE_PHONE(bench);
    auto [id, ws] = bench.running(R"({"package":"org.example.notes"})");
    ASSERT_FALSE(id.empty());
    wait_orientation(*ws);
    ASSERT_EQ(bench.phone.forwards(), 1u);
    // Away for longer than the teardown can take (the default loss, 2 s, can end before a slow
    // teardown's clean-up reaches the phone, which then succeeds).
    ASSERT_EQ(bench.phone.ctl(std::string("lose ") + kPhone + " 30000"), "");
    const auto lost = Clock::now();
    auto error = ws->until("error", 10000ms);
    ASSERT_TRUE(error);
    EXPECT_EQ(text_of(error->json(), "message").rfind(kStreamBrokenText, 0), 0u) << text_of(error->json(), "message");
    EXPECT_LT(seconds_since(lost), 5.0);
    EXPECT_TRUE(ws->wait_end());
    EXPECT_EQ(ws->close_code(), 1011);
    ASSERT_TRUE(eventually([&] { return bench.session_count() == 0; }));
    EXPECT_EQ(bench.phone.forwards(), 0u);
    EXPECT_TRUE(eventually([&] { return bench.phone.servers() == 0; }));
    // Through Google's adb the phone leaves adb's list when its daemon drops the connection,
    // which may come after the session's streams broke.
    EXPECT_TRUE(eventually([&] { return !bench.bench_state().at("online").as_bool(); }));
    // The app's background clean-up could not reach the phone; the teardown finished anyway.
    const json::array records = bench.bridge->get("/api/diagnostics").json().as_object().at("backgroundCleanup").as_array();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].as_object().at("state").as_string(), "unavailable");
}

}  // namespace
}  // namespace calvorinth::bridge::testing
