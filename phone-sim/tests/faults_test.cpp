// Faults the simulated phone injects, seen from its clients: a socket that ends, is reset or
// goes silent, a late or wrong handshake, refused and unreadable phone tools, a phone lost in
// the middle of its work, a connect that gets no answer, options the real tools refuse.

#include "stream_client.hpp"

#include "phone_tools.hpp"

#include <cerrno>
#include <chrono>
#include <thread>

using namespace phonesim_test;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Polls until `done` holds; false when `limit` passed first.
template <typename Done>
bool eventually(Done done, std::chrono::milliseconds limit = 10000ms) {
    const auto deadline = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

long long ms_since(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// The status of one socket of a running server ("" while there is none).
std::string stream_status(Sim& sim, const std::string& scid, const std::string& socket) {
    auto streams = sim.phone_dump(kPhone)["streams"].as_object();
    auto server = streams.find(scid);
    if (server == streams.end()) return "";
    auto& entry = server->value().as_object();
    auto it = entry.find(socket);
    return it == entry.end() ? "" : std::string(it->value().as_string());
}

// Control messages the phone's displays received, all displays together.
std::size_t controls_received(Sim& sim) {
    std::size_t count = 0;
    const boost::json::value all = boost::json::parse(sim.ctl({"controls", kPhone}).out);
    for (const auto& [display, messages] : all.as_object()) count += messages.as_array().size();
    return count;
}

enum class Ending { end, reset, silence };

const char* name(Ending e) { return e == Ending::end ? "end" : e == Ending::reset ? "reset" : "silence"; }

// What a media socket carried until it ended, was reset, or stayed quiet for a second.
struct Seen {
    bool codec = false;
    int packets = 0;  // media packets (session records not counted)
    Ending ending = Ending::silence;
};

// Reads exactly n bytes, or tells how the socket stopped.
std::optional<Ending> read_or_stop(int fd, char* data, std::size_t n) {
    while (n > 0) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 1000) == 0) return Ending::silence;
        ssize_t got = ::recv(fd, data, n, 0);
        if (got == 0) return Ending::end;
        if (got < 0) return errno == ECONNRESET ? Ending::reset : Ending::end;
        data += got;
        n -= static_cast<std::size_t>(got);
    }
    return std::nullopt;
}

Seen watch_media(int fd) {
    Seen seen;
    char id[4];
    if (auto stop = read_or_stop(fd, id, 4)) {
        seen.ending = *stop;
        return seen;
    }
    seen.codec = true;
    while (true) {
        unsigned char h[12];
        if (auto stop = read_or_stop(fd, reinterpret_cast<char*>(h), 12)) {
            seen.ending = *stop;
            return seen;
        }
        if (h[0] & 0x80) continue;  // a session record
        std::string payload(be32(h + 8), '\0');
        if (auto stop = read_or_stop(fd, payload.data(), payload.size())) {
            seen.ending = *stop;
            return seen;
        }
        ++seen.packets;
    }
}

class Faults : public ::testing::Test {
protected:
    void SetUp() override {
        sim.connect();
        push_server(sim, kPhone);
    }
    std::unique_ptr<Client> server(const std::string& scid, bool audio) {
        return std::make_unique<Client>(sim, kPhone, scid, app_options(scid, "1280x720/160", audio, "raw"), audio);
    }
    Sim sim;
};

TEST_F(Faults, AMediaSocketEndsIsResetOrGoesSilentWhileTheOtherGoesOn) {
    struct Case {
        const char* socket;
        const char* action;
        int after;
        Ending ending;
        const char* status;
    };
    const Case cases[] = {
        {"video", "drop", 2, Ending::end, "dropped"},
        {"video", "stall", 3, Ending::silence, "stalled"},
        {"audio", "drop", 0, Ending::end, "dropped"},
        {"audio", "reset", 0, Ending::reset, "reset"},
        {"audio", "stall", 4, Ending::silence, "stalled"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.socket) + " " + c.action + " " + std::to_string(c.after));
        ASSERT_EQ(sim.ctl({"fault", "socket", c.socket, c.action, std::to_string(c.after)}).status, 0);
        const std::string scid = "0000f0" + std::to_string(10 + n++);
        auto client = server(scid, true);
        ASSERT_TRUE(client->open());
        EXPECT_EQ(client->device_name(), "Test Phone 7");
        const bool video = std::string(c.socket) == "video";
        const int faulted = video ? client->video : client->audio;
        const int other = video ? client->audio : client->video;

        Seen seen = watch_media(faulted);
        EXPECT_EQ(seen.codec, c.after > 0);
        EXPECT_EQ(seen.packets, c.after);
        EXPECT_STREQ(name(seen.ending), name(c.ending));
        EXPECT_EQ(stream_status(sim, scid, c.socket), c.status);
        if (c.ending == Ending::silence) {
            pollfd p{faulted, POLLIN, 0};
            EXPECT_EQ(::poll(&p, 1, 0), 0) << "a stalled socket stays open";
        }
        // The other stream goes on.
        EXPECT_EQ(client->codec(other), video ? std::string("\0raw", 4) : std::string("h264"));
        Record r = client->next(other);
        EXPECT_TRUE(r.session || !r.payload.empty());
        EXPECT_EQ(stream_status(sim, scid, video ? "audio" : "video"), "open");
        ASSERT_EQ(sim.ctl({"fault", "socket", c.socket, "off"}).status, 0);
    }
}

TEST_F(Faults, TheControlSocketEndsIsResetOrStopsReading) {
    struct Case {
        const char* action;
        int after;
        std::size_t applied;  // control messages the phone took before the fault
    };
    const Case cases[] = {{"drop", 5, 1}, {"reset", 0, 0}, {"stall", 0, 0}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action);
        const std::string action = c.action;
        ASSERT_EQ(sim.ctl({"fault", "socket", "control", action, std::to_string(c.after)}).status, 0);
        const std::string scid = "0000c0" + std::to_string(10 + n++);
        auto client = server(scid, false);
        ASSERT_TRUE(client->open());
        client->device_name();
        client->codec(client->video);
        const std::size_t before = controls_received(sim);
        if (c.after > 0) {
            client->send(resize(1280, 720));  // exactly the bytes the phone reads before the fault
        } else {
            ASSERT_TRUE(eventually([&] { return stream_status(sim, scid, "control") != "open"; }));
        }
        if (action == "stall") {
            EXPECT_EQ(::send(client->control, "\x11", 1, MSG_NOSIGNAL), 1) << "a stalled socket stays open";
            // Watched for a second: nothing is read, nothing comes back.
            pollfd p{client->control, POLLIN, 0};
            EXPECT_EQ(::poll(&p, 1, 1000), 0);
        } else {
            char byte;
            errno = 0;
            const ssize_t got = ::recv(client->control, &byte, 1, 0);  // within its 10 s receive limit
            if (action == "reset") {
                EXPECT_EQ(got, -1);
                EXPECT_EQ(errno, ECONNRESET);
                EXPECT_EQ(::send(client->control, "\x11", 1, MSG_NOSIGNAL), -1) << "a reset socket takes nothing";
            } else {
                EXPECT_EQ(got, 0) << "the end of the stream";
            }
        }
        EXPECT_EQ(stream_status(sim, scid, "control"),
                  action == "reset" ? "reset" : action == "stall" ? "stalled" : "dropped");
        EXPECT_EQ(controls_received(sim) - before, c.applied);
        // The video goes on.
        Record r = client->next(client->video);
        EXPECT_TRUE(r.session || !r.payload.empty());
    }
}

// The first socket the way the bridge opens it: reconnecting until the server is there, then
// its one byte. Returns the socket, the byte and how long the byte took after the connection.
struct FirstSocket {
    int fd = -1;
    int byte = -1;
    long long waited_ms = 0;
};

FirstSocket open_first(int port) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        int fd = connect_port(port);
        if (fd >= 0) {
            timeval tv{5, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
            const auto start = Clock::now();
            unsigned char byte;
            if (::read(fd, &byte, 1) == 1) return {fd, byte, ms_since(start)};
            ::close(fd);  // no server yet: adb closes at once
        }
        std::this_thread::sleep_for(100ms);
    }
    return {};
}

TEST_F(Faults, TheHandshakeByteAndTheMetadataComeLateWrongOrCut) {
    struct Case {
        std::vector<std::string> fault;
        int byte;
        long long byte_late_ms;  // at least
        long long meta_late_ms;  // at least
        int meta_bytes;          // device name and codec id bytes before the end (68: all)
    };
    const Case cases[] = {
        {{"byte=7"}, 7, 0, 0, 68},
        {{"byte-delay=700"}, 0, 650, 0, 68},
        {{"meta-delay=700"}, 0, 0, 650, 68},
        {{"meta-cut=10"}, 0, 0, 0, 10},
        {{"meta-cut=66"}, 0, 0, 0, 66},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault[0]);
        std::vector<std::string> args = {"fault", "handshake"};
        args.insert(args.end(), c.fault.begin(), c.fault.end());
        ASSERT_EQ(sim.ctl({"fault", "handshake", "off"}).status, 0);
        ASSERT_EQ(sim.ctl(args).status, 0);
        const std::string scid = "0000a5" + std::to_string(10 + n++);
        Client client(sim, kPhone, scid, app_options(scid, "1280x720/160", false), false);
        FirstSocket first = open_first(client.port());
        ASSERT_GE(first.fd, 0);
        EXPECT_EQ(first.byte, c.byte);
        EXPECT_GE(first.waited_ms, c.byte_late_ms);
        int control = connect_port(client.port());
        ASSERT_GE(control, 0);
        const auto connected = Clock::now();
        std::string meta(68, '\0');
        std::size_t got = 0;
        while (got < meta.size()) {
            ssize_t r = ::read(first.fd, meta.data() + got, meta.size() - got);
            if (r <= 0) break;
            got += static_cast<std::size_t>(r);
        }
        EXPECT_EQ(got, static_cast<std::size_t>(c.meta_bytes));
        if (c.meta_bytes == 68) {
            EXPECT_GE(ms_since(connected), c.meta_late_ms);
            EXPECT_EQ(meta.substr(0, 13), std::string("Test Phone 7\0", 13));
            EXPECT_EQ(meta.substr(64), "h264");
        } else {
            EXPECT_EQ(client.wait_exit(), 1);
            EXPECT_NE(client.wait_log("Broken pipe").find("java.io.IOException: Broken pipe"), std::string::npos);
        }
        ::close(control);
        ::close(first.fd);
    }
}

TEST(PhoneToolFaults, RefusedUnreadableOrCutAnswers) {
    Sim sim;
    sim.connect();
    const std::string dump = sim.adb({"-s", kPhone, "shell", "dumpsys activity activities"}).out;
    const std::string heading = "ACTIVITY MANAGER ACTIVITIES (dumpsys activity activities)\n";
    ASSERT_EQ(dump.rfind(heading, 0), 0u);
    const std::string timeout = "\n*** SERVICE 'activity' DUMP TIMEOUT (10000ms) EXPIRED ***\n\n";
    struct Case {
        std::vector<std::string> fault;  // after "fault"
        std::string serial, line;
        int status;
        std::string out, err;
    };
    const std::vector<Case> cases = {
        {{"wm", "size", "fail"}, kPhone, "wm size 1280x720 -d 0", 255, "", "Error: check logcat for more details.\n"},
        {{"wm", "size", "fail"}, kPhone, "cmd window size -d 0", 255, "", "Error: check logcat for more details.\n"},
        {{"wm", "user-rotation", "garble"}, kPhone, "wm user-rotation -d 0", 0, "serr\n", ""},
        {{"wm", "get-ignore-orientation-request", "garble"}, kPhone, "wm get-ignore-orientation-request -d 0", 0,
         "vtaberBevragngvbaErdhrfg snyfr sbe qvfcynlVq?5\n", ""},
        {{"wm", "density", "fail", "serial=" + kOldPhone, "status=1", "text=Permission Denial: not allowed"}, kOldPhone,
         "wm density 200 -d 0", 1, "", "Permission Denial: not allowed\n"},
        {{"wm", "density", "fail", "serial=" + kOldPhone}, kPhone, "wm density -d 0", 0, "Physical density: 440\n", ""},
        {{"dump", "activity", "fail"}, kPhone, "dumpsys activity activities", 1, "", "Can't find service: activity\n"},
        {{"dump", "activity", "cut=" + std::to_string(heading.size())}, kPhone, "dumpsys activity activities", 0,
         heading + timeout, ""},
        {{"dump", "activity", "cut=0"}, kPhone, "dumpsys activity activities", 0, timeout, ""},
        {{"dump", "activity", "garble"}, kPhone, "dumpsys activity", 0,
         calvorinth::phonesim::garbled(dump), ""},
        {{"dump", "battery", "fail"}, kPhone, "dumpsys activity activities", 0, dump, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        std::vector<std::string> args = {"fault"};
        args.insert(args.end(), c.fault.begin(), c.fault.end());
        ASSERT_EQ(sim.ctl({"fault", "clear"}).status, 0);
        ASSERT_EQ(sim.ctl(args).status, 0);
        Result r = sim.adb({"-s", c.serial, "shell", c.line});
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }
    // The garbled dump keeps its lines but loses every heading a reader looks for.
    std::string garbled = calvorinth::phonesim::garbled(dump);
    EXPECT_EQ(std::count(garbled.begin(), garbled.end(), '\n'), std::count(dump.begin(), dump.end(), '\n'));
    EXPECT_EQ(garbled.find("Display #"), std::string::npos);

    // A refused command changes nothing; a fault for one call is used up by it.
    ASSERT_EQ(sim.ctl({"fault", "clear"}).status, 0);
    ASSERT_EQ(sim.ctl({"fault", "wm", "size", "fail", "times=1"}).status, 0);
    EXPECT_EQ(sim.adb({"-s", kPhone, "shell", "wm size 1280x720 -d 0"}).status, 255);
    EXPECT_EQ(sim.adb({"-s", kPhone, "shell", "wm size -d 0"}).out, "Physical size: 1080x2400\n");
    EXPECT_EQ(sim.adb({"-s", kPhone, "shell", "wm size 1280x720 -d 0"}).status, 0);
    EXPECT_EQ(sim.adb({"-s", kPhone, "shell", "wm size -d 0"}).out,
              "Physical size: 1080x2400\nOverride size: 1280x720\n");
    ASSERT_EQ(sim.ctl({"fault", "dump", "activity", "fail"}).status, 0);
    ASSERT_EQ(sim.ctl({"fault", "dump", "off"}).status, 0);
    EXPECT_EQ(sim.adb({"-s", kPhone, "shell", "dumpsys activity activities"}).out, dump);
}

TEST_F(Faults, ALostPhoneEndsItsWorkGoesOfflineAndAdbGivesItUp) {
    const std::string terminal_prompt = ":/ $ ";
    auto client = server("00001057", false);
    const auto offline_for = 6000ms;  // adb's retries: long enough for the offline checks on a loaded machine
    const auto away_for = 10000ms;    // longer than the retries
    ASSERT_EQ(sim.ctl({"set", "global", "reconnect_ms", std::to_string(offline_for.count())}).status, 0);
    ASSERT_EQ(sim.ctl({"set", "global", "connect_timeout_ms", "300"}).status, 0);
    ASSERT_TRUE(client->open());
    client->device_name();
    client->codec(client->video);
    ASSERT_EQ(sim.ctl({"fault", "command", "shell dumpsys battery", "hang"}).status, 0);
    pid_t hanging = sim.spawn({"-s", kPhone, "shell", "dumpsys", "battery"}, sim.path("hang.log"));
    int to_terminal = -1, from_terminal = -1;
    pid_t terminal = sim.spawn_piped({"-s", kPhone, "shell", "-tt"}, to_terminal, from_terminal);
    std::string seen;
    ASSERT_NE(read_until(from_terminal, terminal_prompt, seen).find(terminal_prompt), std::string::npos);
    ASSERT_TRUE(eventually([&] {
        const auto commands = sim.dump()["commands"].as_array();
        for (const auto& c : commands)
            if (c.as_object().at("args").as_array().back().as_string() == "battery") return true;
        return false;
    }));
    ASSERT_EQ(sim.dump()["forwards"].as_array().size(), 1u);
    // The state query of watchers that are not the phone's users, and not in the command log.
    const std::size_t logged = sim.dump()["commands"].as_array().size();
    EXPECT_EQ(sim.ctl({"state", kPhone}).out, "device 0\n");
    EXPECT_EQ(sim.ctl({"state", "R58N12ABCDE"}).out, "unauthorized 0\n");
    EXPECT_EQ(sim.ctl({"state", "192.168.1.99:5555"}).status, 2) << "not a phone of the scenario";
    EXPECT_EQ(sim.dump()["commands"].as_array().size(), logged);

    const auto lost = Clock::now();
    Result r = sim.ctl({"lose", kPhone, std::to_string(away_for.count())});
    ASSERT_EQ(r.status, 0) << r.err;

    // Its server, its hanging command and its terminal end as a broken shell stream does.
    EXPECT_EQ(client->wait_exit(), 255);
    char buffer[65536];
    ssize_t n;
    while ((n = ::read(client->video, buffer, sizeof buffer)) > 0) {
    }
    EXPECT_EQ(n, 0) << "the video socket ends";
    auto exit_of = [](pid_t pid) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    EXPECT_EQ(exit_of(hanging), 255);
    EXPECT_EQ(exit_of(terminal), 255);
    ::close(to_terminal);
    ::close(from_terminal);
    EXPECT_EQ(sim.dump()["forwards"].as_array().size(), 0u);
    EXPECT_EQ(sim.adb({"forward", "--list"}).out, "");

    // Offline for a while: listed so, and every command naming it says so.
    struct Case {
        std::vector<std::string> args;
        std::string out, err;
    };
    const std::vector<Case> offline = {
        {{"devices"}, "List of devices attached\n192.168.1.65:45173\toffline\n192.168.1.70:40001\tdevice\nR58N12ABCDE\tunauthorized\n\n", ""},
        {{"-s", kPhone, "get-state"}, "", "error: device offline\n"},
        {{"-s", kPhone, "shell", "true"}, "", "adb: device offline\n"},
        {{"-s", kPhone, "forward", "tcp:0", "localabstract:scrcpy_00001057"}, "", "adb: error: device offline\n"},
    };
    for (const auto& c : offline) {
        Result got = sim.adb(c.args);
        EXPECT_EQ(got.status, c.err.empty() ? 0 : 1) << c.args.back();
        EXPECT_EQ(got.out, c.out);
        EXPECT_EQ(got.err, c.err);
    }
    EXPECT_EQ(sim.ctl({"state", kPhone}).out, "offline 1\n");
    EXPECT_LT(ms_since(lost), offline_for.count()) << "the checks above ran while it was offline";

    // Then adb gives it up: it is gone.
    ASSERT_TRUE(eventually([&] { return sim.adb({"-s", kPhone, "get-state"}).err.find("not found") != std::string::npos; },
                           offline_for + 5000ms));
    EXPECT_GE(ms_since(lost), offline_for.count());
    EXPECT_EQ(sim.adb({"-s", kPhone, "get-state"}).err, "error: device '192.168.1.65:45173' not found\n");
    EXPECT_EQ(sim.adb({"-s", kPhone, "shell", "true"}).err, "adb: device '192.168.1.65:45173' not found\n");
    EXPECT_EQ(sim.adb({"devices"}).out.find(kPhone), std::string::npos);
    EXPECT_EQ(sim.phone_dump(kPhone)["state"].as_string(), "disconnected");
    EXPECT_EQ(sim.ctl({"state", kPhone}).out, "gone 1\n");
    // The command log tells the same story.
    int ended = 0;
    const auto commands = sim.dump()["commands"].as_array();
    for (const auto& c : commands) {
        const auto& entry = c.as_object();
        if (entry.at("args").as_array().size() > 3 && entry.at("args").as_array()[3].as_string() == "CLASSPATH=/data/local/tmp/lumbrook-" CALVORINTH_SCRCPY_VERSION ".jar")
            ended += entry.at("exit") == 255;
    }
    EXPECT_EQ(ended, 1);
    // Still off the network, it does not answer a connect.
    EXPECT_EQ(sim.adb({"connect", kPhone}).out, "failed to connect to '192.168.1.65:45173': Connection timed out\n");
    EXPECT_LT(ms_since(lost), away_for.count()) << "the connect above ran while the phone was away";
    // The Wi-Fi comes back: it connects again.
    ASSERT_TRUE(eventually([&] { return sim.adb({"connect", kPhone}).out == "connected to 192.168.1.65:45173\n"; },
                           away_for + 5000ms));
    EXPECT_GE(ms_since(lost), away_for.count());
    EXPECT_EQ(sim.ctl({"state", kPhone}).out, "device 1\n");
    // A phone already lost cannot be lost again while adb retries it.
    EXPECT_EQ(sim.ctl({"lose", kOldPhone, "60000"}).status, 0);
    EXPECT_EQ(sim.ctl({"lose", kOldPhone}).err, "phone 192.168.1.70:40001 is not connected\n");
}

// Back on the network while adb still retries (a minute unless the scenario says otherwise),
// the phone is a device again by itself, on the same transport; what ended stays ended.
TEST_F(Faults, APhoneBackWithinAdbsRetriesIsADeviceAgain) {
    auto client = server("00001057", false);
    ASSERT_TRUE(client->open());
    ASSERT_EQ(sim.dump()["reconnect_ms"].as_int64(), 60000) << "adb's own retries unless a test shortens them";
    const std::string listed = sim.adb({"devices", "-l"}).out;
    const auto transport = listed.substr(listed.find("transport_id:"));
    ASSERT_EQ(sim.ctl({"lose", kPhone, "1500"}).status, 0);
    EXPECT_EQ(client->wait_exit(), 255);
    EXPECT_EQ(sim.adb({"-s", kPhone, "get-state"}).err, "error: device offline\n");
    EXPECT_EQ(sim.adb({"connect", kPhone}).out, "already connected to 192.168.1.65:45173\n") << "adb still holds it";

    ASSERT_TRUE(eventually([&] { return sim.adb({"-s", kPhone, "get-state"}).out == "device\n"; }));
    EXPECT_EQ(sim.ctl({"state", kPhone}).out, "device 1\n");
    const std::string again = sim.adb({"devices", "-l"}).out;
    EXPECT_NE(again.find(transport.substr(0, transport.find('\n'))), std::string::npos) << again;
    EXPECT_EQ(sim.dump()["forwards"].as_array().size(), 0u) << "forwards do not come back";
    EXPECT_EQ(sim.adb({"-s", kPhone, "shell", "echo", "back"}).out, "back\n");
}

TEST(AdbConnectWait, AnUnansweredConnectWaitsBeforeFailing) {
    Sim sim;
    EXPECT_EQ(sim.dump()["connect_timeout_ms"].as_int64(), 10000) << "adb's own wait unless a test shortens it";
    ASSERT_EQ(sim.ctl({"set", "global", "connect_timeout_ms", "1200"}).status, 0);
    struct Case {
        std::vector<std::string> setup;  // a phone-sim-ctl command
        std::string out;
        bool waits;
    };
    const std::vector<Case> cases = {
        {{"set", kPhone, "paired", "false"}, "failed to connect to 192.168.1.65:45173\n", true},
        {{"fault", "connect", kPhone, "timeout"}, "failed to connect to '192.168.1.65:45173': Connection timed out\n", true},
        {{"fault", "connect", kPhone, "refused"}, "failed to connect to '192.168.1.65:45173': Connection refused\n", false},
        {{"set", kPhone, "paired", "true"}, "connected to 192.168.1.65:45173\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.out);
        ASSERT_EQ(sim.ctl({"fault", "clear"}).status, 0);
        ASSERT_EQ(sim.ctl(c.setup).status, 0);
        const auto start = Clock::now();
        Result r = sim.adb({"connect", kPhone});
        const long long took = ms_since(start);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, c.out);
        if (c.waits) {
            EXPECT_GE(took, 1200);
        } else {
            EXPECT_LT(took, 1200);
        }
    }
}

TEST(RefusedOptions, AdbInstallAndPmRefuseOptionsTheyDoNotKnow) {
    Sim sim;
    sim.connect();
    const std::string apk = write_apk(sim.path("Mirror.apk"), manifest("app.calvorinth.mirror"));
    const std::string exception = "java.lang.IllegalArgumentException: Unknown option --downgrade-all\n"
                                  "\tat com.android.server.pm.PackageManagerShellCommand.makeInstallParams(";
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out;
        std::string err_start;
    };
    const std::vector<Case> cases = {
        {{"install", "--downgrade-all", apk}, 1, "Performing Streamed Install\n",
         "adb: failed to install " + apk + ": Exception occurred while executing 'install':\n" + exception},
        {{"install-multiple", "-r", "--downgrade-all", apk}, 1, "",
         "adb: failed to create session\nException occurred while executing 'install-create':\n" + exception},
        {{"shell", "pm", "list", "packages", "--system"}, 255, "Error: Unknown option: --system\n", ""},
        {{"shell", "pm", "uninstall", "--keep", "org.example.maps"}, 1, "Error: Unknown option: --keep\n", ""},
        {{"shell", "cmd", "package", "list", "packages", "-z"}, 255, "Error: Unknown option: -z\n", ""},
        // What they know passes, values included.
        {{"shell", "pm", "list", "packages", "-3", "-e", "--user", "0", "org.example.maps"}, 0,
         "package:org.example.maps\n", ""},
        {{"install", "-r", "-i", "com.android.vending", "--install-reason", "4", apk}, 0,
         "Performing Streamed Install\nSuccess\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[1]);
        std::vector<std::string> args = {"-s", kPhone};
        args.insert(args.end(), c.args.begin(), c.args.end());
        Result r = sim.adb(args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err.substr(0, c.err_start.size()), c.err_start);
        if (c.err_start.empty()) {
            EXPECT_EQ(r.err, "");
        }
    }
    // Nothing refused took effect: the app installed last is the only one added, Maps stayed.
    EXPECT_EQ(sim.adb({"-s", kPhone, "shell", "pm", "list", "packages", "org.example.maps"}).out, "package:org.example.maps\n");
    int installed_by_adb = 0;
    const auto packages = sim.phone_dump(kPhone)["packages"].as_array();
    for (const auto& p : packages) installed_by_adb += p.as_object().at("installed_by_adb").as_bool();
    EXPECT_EQ(installed_by_adb, 1);
}

}  // namespace
