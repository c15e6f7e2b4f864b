// The scrcpy-compatible server seen from a client: handshake, records, real H.264 and Opus,
// control messages applied, faults.

#include "stream_client.hpp"

#include <opus.h>

#include <algorithm>
#include <chrono>
#include <regex>
#include <set>
#include <sys/time.h>
#include <thread>

using namespace phonesim_test;

namespace {
// Width and height ffprobe reads from an Annex-B H.264 file.
std::string probe(const std::string& file) {
    std::string cmd = "ffprobe -v error -f h264 -select_streams v:0 -show_entries stream=codec_name,width,height -of csv=p=0 " + file;
    FILE* p = ::popen(cmd.c_str(), "r");
    std::string out;
    char buffer[256];
    while (p && std::fgets(buffer, sizeof buffer, p)) out += buffer;
    if (p) ::pclose(p);
    return out;
}
int decoded_frames(const std::string& file) {
    std::string cmd = "ffmpeg -v error -f h264 -i " + file + " -f null - 2>&1 && echo OK";
    FILE* p = ::popen(cmd.c_str(), "r");
    std::string out;
    char buffer[256];
    while (p && std::fgets(buffer, sizeof buffer, p)) out += buffer;
    if (p) ::pclose(p);
    return out == "OK\n" ? 1 : 0;
}

std::string display_block(const std::string& dump, int id) {
    std::string heading = "Display #" + std::to_string(id) + " (activities from top to bottom):\n";
    auto at = dump.find(heading);
    if (at == std::string::npos) return "<no display>";
    auto end = dump.find("\nDisplay #", at + 1);
    auto supervisor = dump.find("\n  ResumedActivity:", at);
    end = std::min(end, supervisor);
    return dump.substr(at + heading.size(), end == std::string::npos ? std::string::npos : end - at - heading.size());
}

class Stream : public ::testing::Test {
protected:
    void SetUp() override {
        sim.connect();
        push_server(sim, kPhone);
    }
    Sim sim;
};

TEST_F(Stream, HandshakeAndH264AtTheRequestedSizeThenAfterResize) {
    Client c(sim, kPhone, "00c0ffee", app_options("00c0ffee", "1600x900/160", false), false);
    ASSERT_TRUE(c.open());
    EXPECT_EQ(c.device_name(), "Test Phone 7");
    EXPECT_EQ(c.codec(c.video), "h264");
    Record session = c.next(c.video);
    ASSERT_TRUE(session.session);
    EXPECT_FALSE(session.client_resized);
    EXPECT_EQ(session.width, 1600);
    EXPECT_EQ(session.height, 896) << "900 rounded down to the encoder's alignment";
    Record config = c.next(c.video);
    ASSERT_TRUE(config.config());
    EXPECT_EQ(config.pts_flags, kConfig);  // no presentation time on configuration packets
    std::string before = config.payload;
    Record first = c.next(c.video);
    EXPECT_TRUE(first.key());
    before += first.payload;
    for (int i = 0; i < 5; ++i) {
        Record r = c.next(c.video);
        ASSERT_FALSE(r.session);
        EXPECT_FALSE(r.config());
        EXPECT_EQ(r.payload.substr(0, 4), std::string("\0\0\0\1", 4));
        before += r.payload;
    }
    std::ofstream(sim.path("before.h264"), std::ios::binary) << before;
    EXPECT_EQ(probe(sim.path("before.h264")), "h264,1600,896\n");
    EXPECT_EQ(decoded_frames(sim.path("before.h264")), 1);

    c.send(resize(1280, 720));
    Record r = c.next(c.video);
    while (!r.session) r = c.next(c.video);  // frames already on their way
    EXPECT_TRUE(r.client_resized);
    EXPECT_EQ(r.width, 1280);
    EXPECT_EQ(r.height, 720);
    Record config2 = c.next(c.video);
    ASSERT_TRUE(config2.config());
    Record key2 = c.next(c.video);
    EXPECT_TRUE(key2.key());
    std::string after = config2.payload + key2.payload + c.next(c.video).payload;
    std::ofstream(sim.path("after.h264"), std::ios::binary) << after;
    EXPECT_EQ(probe(sim.path("after.h264")), "h264,1280,720\n");

    c.send(bytes({17}));  // RESET_VIDEO: same size, not resized by the client
    r = c.next(c.video);
    while (!r.session) r = c.next(c.video);
    EXPECT_FALSE(r.client_resized);
    EXPECT_EQ(r.width, 1280);
    EXPECT_TRUE(c.next(c.video).config());
    EXPECT_TRUE(c.next(c.video).key());

    std::string log = c.wait_log("Video capture reset");
    EXPECT_NE(log.find("[server] INFO: Device: [Calvorinth] phonesim Test Phone 7 (Android 14)\n"), std::string::npos) << log;
    EXPECT_TRUE(std::regex_search(log, std::regex("\\[server\\] INFO: New display: 1600x896/160 \\(id=[0-9]+\\)\n"))) << log;
    EXPECT_NE(log.find("[server] INFO: Video capture reset\n"), std::string::npos) << log;
}

// RESIZE_DISPLAY takes effect once no other came for 300 ms, rounded down to the encoder's
// alignment; the same size again leaves the encoder running.
TEST_F(Stream, ResizeWaitsForTheDebounceAndRoundsToTheEncodersAlignment) {
    Client c(sim, kPhone, "0000a119", app_options("0000a119", "1280x720/160", false), false);
    ASSERT_TRUE(c.open());
    c.device_name();
    c.codec(c.video);
    ASSERT_TRUE(c.next(c.video).session);
    auto next_session = [&] {
        Record r = c.next(c.video);
        while (!r.session && !r.payload.empty()) r = c.next(c.video);
        return r;
    };

    const auto sent = std::chrono::steady_clock::now();
    c.send(resize(1000, 600));
    c.send(resize(1600, 900));  // within the debounce: only this one counts
    Record resized = next_session();
    EXPECT_GE(std::chrono::steady_clock::now() - sent, std::chrono::milliseconds(300));
    EXPECT_TRUE(resized.client_resized);
    EXPECT_EQ(resized.width, 1600);
    EXPECT_EQ(resized.height, 896) << "900 rounded down to 16";

    ASSERT_EQ(sim.ctl({"set", kPhone, "encoder_alignment", "8"}).status, 0);
    c.send(resize(1004, 604));
    resized = next_session();
    EXPECT_EQ(resized.width, 1000);
    EXPECT_EQ(resized.height, 600);

    // The same size: no new capture session, frames go on.
    c.send(resize(1000, 600));
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(700);
    while (std::chrono::steady_clock::now() < until) {
        Record r = c.next(c.video);
        ASSERT_FALSE(r.payload.empty() && !r.session) << "the stream ended";
        EXPECT_FALSE(r.session) << "the encoder restarted for an unchanged size";
    }
    const std::string log = c.log();
    EXPECT_EQ(log.find("Display resized: 1000x600"), log.rfind("Display resized: 1000x600")) << log;
    EXPECT_EQ(log.find("Display resized: 1000x592"), std::string::npos) << "the first request was debounced\n" << log;
}

// The display comes from the encoding side after the codec id; START_APP waits a second for it,
// then gives up with the real server's error.
TEST_F(Stream, StartAppWaitsASecondForTheDisplay) {
    struct Case {
        const char* delay;
        bool started;
    };
    for (const Case& test : {Case{"300", true}, Case{"2500", false}}) {
        ASSERT_EQ(sim.ctl({"fault", "handshake", std::string("display-delay=") + test.delay}).status, 0);
        Client c(sim, kPhone, "0000a77a", app_options("0000a77a", "1280x720/160", false), false);
        ASSERT_TRUE(c.open());
        c.device_name();
        c.codec(c.video);
        c.send(start_app("org.example.maps"));
        c.next(c.video);
        std::string log = c.wait_log("New display");
        log.erase(0, log.rfind("[server] INFO: Device:"));  // this server's lines (the log file is shared)
        if (test.started) {
            EXPECT_NE(c.wait_log("Starting app").find("Starting app \"Maps\""), std::string::npos) << log;
        } else {
            EXPECT_NE(log.find("[server] ERROR: No known display id to start app \"org.example.maps\"\n"), std::string::npos)
                << log;
            EXPECT_EQ(log.find("Starting app"), std::string::npos) << log;
        }
    }
}

// INJECT_TEXT goes through the key map: accented letters are typed, anything without keys is
// dropped with a warning per UTF-16 unit.
TEST_F(Stream, TextIsTypedThroughTheKeyMap) {
    Client c(sim, kPhone, "0000a7e7", app_options("0000a7e7", "1280x720/160", false), false);
    ASSERT_TRUE(c.open());
    c.device_name();
    c.codec(c.video);
    c.send(start_app("org.example.maps"));
    const std::string text = "Caf\u00e9 \u00fc\U0001F600\u4e2d!";
    c.send(bytes({1, 0, 0, 0, static_cast<int>(text.size())}) + text);
    const std::string log = c.wait_log("u+4e2d");
    EXPECT_NE(log.find("[server] WARN: Could not inject char u+d83d\n[server] WARN: Could not inject char u+de00\n"
                       "[server] WARN: Could not inject char u+4e2d\n"),
              std::string::npos) << log;
    std::string typed;
    for (int i = 0; i < 100 && typed.empty(); ++i) {
        auto dump = sim.phone_dump(kPhone);
        for (const auto& d : dump["displays"].as_array())
            if (d.as_object().at("virtual").as_bool()) typed = std::string(d.as_object().at("typed").as_string());
        if (typed.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(typed, "Caf\u00e9 \u00fc!");
}

TEST_F(Stream, StartAppAndBackLeaveTheDisplayEmpty) {
    Client c(sim, kPhone, "0000beef", app_options("0000beef", "1280x720/160", false), false);
    ASSERT_TRUE(c.open());
    c.device_name();
    c.codec(c.video);
    c.send(start_app("org.example.maps"));
    // Touch down at 100,200 on the current 1280x720 picture, then typed text.
    c.send(bytes({2, 0, 255, 255, 255, 255, 255, 255, 255, 255, 0, 0, 0, 100, 0, 0, 0, 200, 0x05, 0x00, 0x02, 0xD0,
                  255, 255, 0, 0, 0, 0, 0, 0, 0, 1}));
    c.send(bytes({1, 0, 0, 0, 2, 'o', 'k'}));
    for (int i = 0; i < 3; ++i) c.next(c.video);
    std::smatch m;
    std::string log = c.wait_log("Starting app");
    ASSERT_TRUE(std::regex_search(log, m, std::regex("New display: 1280x720/160 \\(id=([0-9]+)\\)"))) << log;
    int id = std::stoi(m[1].str());
    std::string dump = sim.adb({"-s", kPhone, "shell", "dumpsys", "activity", "activities"}).out;
    std::string block = display_block(dump, id);
    EXPECT_NE(block.find("type=standard A="), std::string::npos) << dump;
    EXPECT_NE(block.find(":org.example.maps U=0 visible=true"), std::string::npos) << dump;
    EXPECT_NE(block.find("    Resumed: ActivityRecord{"), std::string::npos) << dump;
    EXPECT_NE(log.find("[server] INFO: Starting app \"Maps\" [org.example.maps] on display " + std::to_string(id) + "...\n"),
              std::string::npos) << log;

    c.send(key(0, 4));
    c.send(key(1, 4));
    // Wait until the server has read both (they show up in the inspection).
    boost::json::array controls;
    for (int i = 0; i < 100 && controls.size() < 5; ++i) {
        Result r = sim.ctl({"controls", kPhone, std::to_string(id)});
        controls = boost::json::parse(r.out).as_object()[std::to_string(id)].as_array();
        if (controls.size() < 5) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_EQ(controls.size(), 5u);
    EXPECT_EQ(controls[0].as_object()["type"].as_string(), "START_APP");
    EXPECT_EQ(controls[1].as_object()["x"].as_int64(), 100);
    EXPECT_EQ(std::string(controls[1].as_object()["hex"].as_string()).substr(0, 5), "02 00");
    EXPECT_EQ(controls[2].as_object()["text"].as_string(), "ok");
    EXPECT_EQ(controls[4].as_object()["keycode"].as_int64(), 4);
    dump = sim.adb({"-s", kPhone, "shell", "dumpsys", "activity", "activities"}).out;
    EXPECT_EQ(display_block(dump, id), "") << dump;  // only the heading: nothing on the display
}

// A real phone redraws on input at once: input wakes the encoder, which otherwise keeps its
// idle rate (here one frame a second).
TEST_F(Stream, InputIsDrawnWithoutWaitingForTheIdleFrame) {
    ASSERT_EQ(sim.ctl({"set", "global", "idle_fps", "1"}).status, 0);
    Client c(sim, kPhone, "0000cafe", app_options("0000cafe", "1280x720/160", false), false);
    ASSERT_TRUE(c.open());
    c.device_name();
    c.codec(c.video);
    // Past the start and the active window of the start-up (a second of input-free frames).
    using namespace std::chrono;
    auto gap = [&] {
        const auto before = steady_clock::now();
        Record r = c.next(c.video);
        EXPECT_FALSE(r.session);
        return duration_cast<milliseconds>(steady_clock::now() - before).count();
    };
    for (int i = 0; i < 3; ++i) c.next(c.video);
    long idle = 0;
    for (int i = 0; i < 6 && idle < 700; ++i) idle = gap();
    ASSERT_GE(idle, 700) << "the encoder never fell back to its idle rate";

    // Typed text right after an idle frame: the next frame does not wait for the next tick.
    c.send(bytes({1, 0, 0, 0, 1, 'x'}));
    EXPECT_LT(gap(), 500);
}

// Benchmarks trace an input to the frame that shows it: the log line names that frame's
// timestamp, and its moments come in order.
TEST_F(Stream, TracedInputNamesTheFrameThatShowsIt) {
    ASSERT_EQ(sim.ctl({"set", "global", "trace_input", "true"}).status, 0);
    Client c(sim, kPhone, "0000cafe", app_options("0000cafe", "1280x720/160", false), false);
    ASSERT_TRUE(c.open());
    c.device_name();
    c.codec(c.video);
    for (int i = 0; i < 3; ++i) c.next(c.video);
    EXPECT_EQ(c.log().find("Input traced"), std::string::npos) << "frames without input are not traced";

    c.send(bytes({1, 0, 0, 0, 1, 'x'}));
    std::set<std::uint64_t> shown;
    for (int i = 0; i < 5; ++i) shown.insert(c.next(c.video).pts_flags & ((1ull << 61) - 1));
    std::smatch m;
    const std::string log = c.wait_log("Input traced: ");
    ASSERT_TRUE(std::regex_search(log, m, std::regex("Input traced: received ([0-9.]+), frame started ([0-9.]+), "
                                                     "encoded ([0-9.]+), written ([0-9.]+), pts ([0-9]+)")))
        << log;
    const double received = std::stod(m[1]), started = std::stod(m[2]), encoded = std::stod(m[3]), written = std::stod(m[4]);
    EXPECT_LE(received, started);
    EXPECT_LE(started, encoded);
    EXPECT_LE(encoded, written);
    EXPECT_TRUE(shown.contains(std::stoull(m[5]))) << "the traced timestamp is not one of the frames sent";
}

TEST_F(Stream, BackWithSystemDecorationsShowsTheDisplaysHome) {
    Client c(sim, kPhone, "0000cafe", app_options("0000cafe", "1280x720/160", false, "opus", true), false);
    ASSERT_TRUE(c.open());
    c.device_name();
    c.codec(c.video);
    c.send(start_app("org.example.maps"));
    c.send(key(0, 4));
    c.send(key(1, 4));
    for (int i = 0; i < 3; ++i) c.next(c.video);
    std::smatch m;
    std::string log = c.wait_log("New display: ");
    ASSERT_TRUE(std::regex_search(log, m, std::regex("\\(id=([0-9]+)\\)")));
    std::string block;
    for (int i = 0; i < 100; ++i) {
        block = display_block(sim.adb({"-s", kPhone, "shell", "dumpsys activity activities"}).out, std::stoi(m[1].str()));
        if (block.find("org.example.maps") == std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_NE(block.find("type=home"), std::string::npos) << block;
    EXPECT_EQ(block.find("org.example.maps"), std::string::npos) << block;
}

TEST_F(Stream, DensityChangeOnTheDisplayStartsANewCaptureSession) {
    Client c(sim, kPhone, "0000de75", app_options("0000de75", "1280x720/160", false), false);
    ASSERT_TRUE(c.open());
    c.device_name();
    c.codec(c.video);
    std::smatch m;
    std::string log = c.wait_log("New display: ");
    ASSERT_TRUE(std::regex_search(log, m, std::regex("\\(id=([0-9]+)\\)")));
    Result r = sim.adb({"-s", kPhone, "shell", "wm", "density", "240", "-d", m[1].str()});
    ASSERT_EQ(r.status, 0) << r.err;
    Record first = c.next(c.video);
    ASSERT_TRUE(first.session);
    Record again = c.next(c.video);
    while (!again.session) again = c.next(c.video);
    EXPECT_FALSE(again.client_resized);
    EXPECT_EQ(again.width, 1280);
    EXPECT_EQ(again.height, 720);
    EXPECT_TRUE(c.next(c.video).config());
    EXPECT_TRUE(c.next(c.video).key());
    EXPECT_EQ(sim.adb({"-s", kPhone, "shell", "wm", "density", "-d", m[1].str()}).out,
              "Physical density: 160\nOverride density: 240\n");
}

TEST_F(Stream, OpusAudioDecodesAndStartsWithItsHeader) {
    Client c(sim, kPhone, "0000a0d1", app_options("0000a0d1", "1280x720/160", true, "opus"), true);
    ASSERT_TRUE(c.open());
    c.device_name();
    EXPECT_EQ(c.codec(c.audio), "opus");
    Record head = c.next(c.audio);
    ASSERT_TRUE(head.config());
    ASSERT_EQ(head.payload.size(), 19u);
    EXPECT_EQ(head.payload.substr(0, 8), "OpusHead");
    EXPECT_EQ(head.payload[9], 2);  // channels
    int error = 0;
    OpusDecoder* decoder = opus_decoder_create(48000, 2, &error);
    ASSERT_EQ(error, OPUS_OK);
    std::uint64_t last_pts = 0;
    for (int i = 0; i < 10; ++i) {
        Record r = c.next(c.audio);
        ASSERT_FALSE(r.config());
        std::vector<opus_int16> pcm(5760 * 2);
        int samples = opus_decode(decoder, reinterpret_cast<const unsigned char*>(r.payload.data()),
                                  static_cast<opus_int32>(r.payload.size()), pcm.data(), 5760, 0);
        EXPECT_EQ(samples, 960) << "packet " << i;
        if (i > 0) {
            EXPECT_EQ(r.pts_flags - last_pts, 20000u);  // 20 ms apart
        }
        last_pts = r.pts_flags;
    }
    opus_decoder_destroy(decoder);
}

TEST_F(Stream, RawAudioIsPcmWithoutConfiguration) {
    Client c(sim, kPhone, "0000a0d2", app_options("0000a0d2", "1280x720/160", true, "raw"), true);
    ASSERT_TRUE(c.open());
    c.device_name();
    EXPECT_EQ(c.codec(c.audio), std::string("\0raw", 4));
    for (int i = 0; i < 3; ++i) {
        Record r = c.next(c.audio);
        EXPECT_FALSE(r.config());
        EXPECT_EQ(r.payload.size(), 3840u);  // 20 ms of 48 kHz stereo s16le
    }
}

// An encoder or configuration failure is code 1, and the whole server ends.
TEST_F(Stream, AnAudioConfigurationErrorEndsTheServer) {
    ASSERT_EQ(sim.ctl({"fault", "audio", kPhone, "error"}).status, 0);
    Client c(sim, kPhone, "0000a0d4", app_options("0000a0d4", "1280x720/160", true), true);
    ASSERT_TRUE(c.open());
    c.device_name();
    EXPECT_EQ(c.codec(c.audio), std::string("\0\0\0\1", 4));
    EXPECT_EQ(c.wait_exit(), 1);
    char buffer[65536];
    ssize_t n;
    while ((n = ::read(c.video, buffer, sizeof buffer)) > 0) {
    }
    EXPECT_EQ(n, 0) << "the video socket ends with the server";
    EXPECT_NE(c.log().find("[server] ERROR: Audio encoding error"), std::string::npos) << c.log();
}

TEST_F(Stream, MissingAudioSourceSendsTheDisabledCodecAndVideoGoesOn) {
    ASSERT_EQ(sim.ctl({"fault", "audio", kPhone, "disabled"}).status, 0);
    Client c(sim, kPhone, "0000a0d3", app_options("0000a0d3", "1280x720/160", true), true);
    ASSERT_TRUE(c.open());
    c.device_name();
    EXPECT_EQ(c.codec(c.audio), std::string(4, '\0'));
    EXPECT_EQ(c.codec(c.video), "h264");
    EXPECT_TRUE(c.next(c.video).session);
    EXPECT_TRUE(c.next(c.video).config());
}

TEST_F(Stream, KillingTheAdbProcessEndsTheServerAndItsDisplay) {
    Client c(sim, kPhone, "0000dead", app_options("0000dead", "1280x720/160", false), false);
    ASSERT_TRUE(c.open());
    c.device_name();
    c.codec(c.video);
    c.next(c.video);
    auto displays = [&] { return sim.phone_dump(kPhone)["displays"].as_array().size(); };
    EXPECT_EQ(displays(), 2u);
    c.kill_adb();
    char buffer[65536];
    ssize_t n;
    while ((n = ::read(c.video, buffer, sizeof buffer)) > 0) {
    }
    EXPECT_EQ(n, 0) << "the video socket ends";
    for (int i = 0; i < 100 && displays() != 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(displays(), 1u);
}

TEST_F(Stream, ClosingTheControlSocketEndsTheServer) {
    Client c(sim, kPhone, "00000c1e", app_options("00000c1e", "1280x720/160", false), false);
    ASSERT_TRUE(c.open());
    ::shutdown(c.control, SHUT_RDWR);
    EXPECT_EQ(c.wait_exit(), 0);
}

TEST_F(Stream, InjectedFaults) {
    ASSERT_EQ(sim.ctl({"fault", "stream-break", "4"}).status, 0);
    {
        Client c(sim, kPhone, "0000b0b0", app_options("0000b0b0", "1280x720/160", false), false);
        ASSERT_TRUE(c.open());
        c.device_name();
        c.codec(c.video);
        int records = 0;
        unsigned char h[12];
        while (read_exactly(c.video, h, 12)) {
            ++records;
            if (!(h[0] & 0x80)) {
                std::string skip(be32(h + 8), '\0');
                if (!read_exactly(c.video, skip.data(), skip.size())) break;
            }
        }
        EXPECT_EQ(records, 5);  // the session record and 4 packets
        EXPECT_EQ(c.wait_exit(), 1);
        EXPECT_NE(c.wait_log("Video stream interrupted").find("[server] ERROR: Video stream interrupted"), std::string::npos);
    }
    ASSERT_EQ(sim.ctl({"fault", "clear"}).status, 0);
    ASSERT_EQ(sim.ctl({"fault", "server-exit", "on"}).status, 0);
    {
        Client c(sim, kPhone, "0000b0b1", app_options("0000b0b1", "1280x720/160", false), false);
        EXPECT_EQ(c.wait_exit(), 1);
        EXPECT_NE(c.log().find("[server] ERROR: "), std::string::npos);
    }
}

// Options as the real server reads them: only the version and a few values are refused; an
// unknown name is warned about and ignored, and a boolean is true only when it says "true".
TEST_F(Stream, OptionsAreReadAsTheRealServerReadsThem) {
    std::vector<std::string> base = {"CLASSPATH=/data/local/tmp/lumbrook-" CALVORINTH_SCRCPY_VERSION ".jar", "app_process", "/",
                                     "com.genymobile.scrcpy.Server"};
    struct Case {
        std::vector<std::string> extra;
        int status;
        std::vector<std::string> err;  // lines standard error carries
        bool listed;                   // the app list was printed
    };
    const std::vector<Case> cases = {
        {{"0.0.1", "list_apps=true"},
         1,
         {"The server version (" CALVORINTH_SCRCPY_VERSION ") does not match the client (0.0.1)"},
         false},
        {{CALVORINTH_SCRCPY_VERSION, "bit_rate=8000000", "send_codec_meta=false", "start_app=org.example.maps", "min_size=100",
          "list_apps=true"},
         0,
         {"[server] WARN: Unknown server option: bit_rate\n", "[server] WARN: Unknown server option: send_codec_meta\n",
          "[server] WARN: Unknown server option: start_app\n", "[server] WARN: Unknown server option: min_size\n"},
         true},
        {{CALVORINTH_SCRCPY_VERSION, "min_size_alignment=16", "screen_off_timeout=300", "camera_zoom=2.0",
          "ignore_video_encoder_constraints=true", "send_stream_meta=true", "list_apps=TRUE"},
         0, {}, true},
        {{CALVORINTH_SCRCPY_VERSION, "min_size_alignment=3", "list_apps=true"}, 1, {"Invalid min_size_alignment: 3"}, false},
        // "yes" reads as false: no listing, so the server wants its tunnel and has none.
        {{CALVORINTH_SCRCPY_VERSION, "list_apps=yes"}, 1, {"tunnel_forward=true only"}, false},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"-s", kPhone, "shell"};
        args.insert(args.end(), base.begin(), base.end());
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        Result r = sim.adb(args);
        const std::string line = c.extra.back();
        EXPECT_EQ(r.status, c.status) << line << "\n" << r.err;
        for (const auto& text : c.err) EXPECT_NE(r.err.find(text), std::string::npos) << line << "\n" << r.err;
        if (c.err.empty()) {
            EXPECT_EQ(r.err.find("WARN"), std::string::npos) << line << "\n" << r.err;
        }
        EXPECT_EQ(r.out.find("List of apps:") != std::string::npos, c.listed) << line << "\n" << r.out;
    }
    Result missing = sim.adb({"-s", kOldPhone, "shell", base[0], base[1], base[2], base[3], CALVORINTH_SCRCPY_VERSION, "list_apps=true"});
    EXPECT_EQ(missing.status, 134) << "the server was never pushed to that phone";

    // A stream whose audio option is not "true" has no audio socket.
    std::vector<std::string> options = app_options("0000b001", "1280x720/160", false);
    std::replace(options.begin(), options.end(), std::string("audio=false"), std::string("audio=yes"));
    Client c(sim, kPhone, "0000b001", options, false);
    ASSERT_TRUE(c.open());
    EXPECT_EQ(c.device_name(), "Test Phone 7");
    EXPECT_EQ(c.codec(c.video), "h264");
    EXPECT_TRUE(c.next(c.video).session);
}

TEST_F(Stream, ListAppsPrintsTheServersTable) {
    Result r = sim.adb({"-s", kPhone, "shell", "CLASSPATH=/data/local/tmp/lumbrook-" CALVORINTH_SCRCPY_VERSION ".jar", "app_process", "/",
                        "com.genymobile.scrcpy.Server", CALVORINTH_SCRCPY_VERSION, "list_apps=true", "cleanup=false"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              "[server] INFO: Device: [Calvorinth] phonesim Test Phone 7 (Android 14)\n"
              "[server] INFO: Processing Android apps... (this may take some time)\n"
              "[server] INFO: List of apps:\n"
              " * Calendar                       com.phonesim.calendar\n"
              " - A Very Long Application Name Indeed\n"
              "                                  org.example.longname\n"
              " - Iconless                       org.example.iconless\n"
              " - Maps                           org.example.maps\n");
}

TEST_F(Stream, MirrorModeScalesThePhysicalDisplayToMaxSize) {
    std::vector<std::string> options = {"CLASSPATH=/data/local/tmp/lumbrook-" CALVORINTH_SCRCPY_VERSION ".jar", "app_process", "/",
                                        "com.genymobile.scrcpy.Server", CALVORINTH_SCRCPY_VERSION, "scid=00000001", "tunnel_forward=true",
                                        "audio=false", "control=true", "display_id=0", "power_on=true", "max_size=1600",
                                        "max_fps=30"};
    Client c(sim, kPhone, "00000001", options, false);
    ASSERT_TRUE(c.open());
    c.device_name();
    c.codec(c.video);
    Record s = c.next(c.video);
    EXPECT_EQ(s.width, 720);
    EXPECT_EQ(s.height, 1600);
    c.send(bytes({10, 1}));
    c.next(c.video);
    c.next(c.video);
    EXPECT_NE(c.wait_log("Device display turned on").find("[server] INFO: Device display turned on\n"), std::string::npos) << c.log();

    // The physical display cannot be resized: the real server's control thread throws, and
    // that ends the server.
    c.send(resize(1280, 720));
    EXPECT_EQ(c.wait_exit(), 1);
    EXPECT_NE(c.log().find("[server] ERROR: Controller error\n"), std::string::npos) << c.log();
}

TEST_F(Stream, TwoSessionsStreamSideBySideAndReplayKeepsItsPacketSize) {
    ASSERT_EQ(sim.ctl({"set", "global", "replay", R"({"fps": 30, "packet_bytes": 12000, "frames": 6})"}).status, 0);
    Client a(sim, kPhone, "0000000a", app_options("0000000a", "640x352/160", false), false);
    Client b(sim, kPhone, "0000000b", app_options("0000000b", "800x480/160", false), false);
    ASSERT_TRUE(a.open());
    ASSERT_TRUE(b.open());
    for (Client* c : {&a, &b}) {
        c->device_name();
        c->codec(c->video);
    }
    EXPECT_EQ(a.next(a.video).width, 640);
    EXPECT_EQ(b.next(b.video).width, 800);
    std::string stream = a.next(a.video).payload;
    for (int i = 0; i < 8; ++i) {
        Record r = a.next(a.video);
        EXPECT_EQ(r.payload.size(), 12000u);
        stream += r.payload;
        b.next(b.video);
    }
    std::ofstream(sim.path("replay.h264"), std::ios::binary) << stream;
    EXPECT_EQ(probe(sim.path("replay.h264")), "h264,640,352\n");
    EXPECT_EQ(decoded_frames(sim.path("replay.h264")), 1);
    EXPECT_EQ(sim.phone_dump(kPhone)["servers"].as_array().size(), 2u);
}

}  // namespace
