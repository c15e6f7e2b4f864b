// `adb shell -tt -e none sh -c <script>`: a real PTY with the phone's own shell.

#include "sim_fixture.hpp"

#include "shell.hpp"

#include <regex>

using namespace phonesim_test;

namespace {

// The start script a terminal client sends: size, PTY path marker, prompt marker, interactive shell.
const std::string kScript =
    "stty cols 100 rows 30; printf '\\033]777;CV_TTY=%s\\007' \"$(tty)\"; "
    "export TERM=xterm-256color COLORTERM=truecolor; PS1=\"$(printf '\\033]777;CV_PROMPT\\007')android$ \"; "
    "export PS1; exec /system/bin/sh -i";
const std::string kPrompt = "\x1b]777;CV_PROMPT\x07" "android$ ";

class Terminal : public ::testing::Test {
protected:
    void SetUp() override {
        sim.connect();
        pid = sim.spawn_piped({"-s", kPhone, "shell", "-tt", "-e", "none", "sh", "-c",
                               calvorinth::phonesim::shell_quote(kScript)},
                              in, out);
        read_until(out, kPrompt, seen);
    }
    void TearDown() override {
        ::close(in);
        ::close(out);
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
    void type(const std::string& text) { ASSERT_EQ(::write(in, text.data(), text.size()), ssize_t(text.size())); }
    // Output up to and including the next prompt.
    std::string answer() {
        std::string got;
        read_until(out, kPrompt, got);
        return got;
    }
    int exit_status() {
        int status = 0;
        ::waitpid(pid, &status, 0);
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    Sim sim;
    pid_t pid = -1;
    int in = -1, out = -1;
    std::string seen;
};

TEST_F(Terminal, StartsWithThePtyMarkerAndThePrompt) {
    std::smatch m;
    ASSERT_TRUE(std::regex_search(seen, m, std::regex("^\x1b\\]777;CV_TTY=(/dev/pts/[0-9]{1,5})\x07"))) << seen;
    EXPECT_EQ(seen.substr(seen.size() - kPrompt.size()), kPrompt);
    type("stty size; echo $TERM $COLORTERM; tty\n");
    std::string got = answer();
    EXPECT_NE(got.find("\r\n30 100\r\nxterm-256color truecolor\r\n" + m[1].str() + "\r\n"), std::string::npos) << got;
}

TEST_F(Terminal, PhoneToolsRunInsideTheShell) {
    type("getprop ro.product.model; dumpsys battery | grep level; pm list packages maps\n");
    std::string got = answer();
    EXPECT_NE(got.find("\r\nTest Phone 7\r\n  level: 50\r\npackage:org.example.maps\r\n"), std::string::npos) << got;
    type("ls /data/local/tmp/nothing; echo status=$?\n");
    got = answer();
    EXPECT_NE(got.find("ls: /data/local/tmp/nothing: No such file or directory\r\nstatus=1\r\n"), std::string::npos) << got;
    type("input keyevent 4\n");
    answer();
    auto inputs = sim.phone_dump(kPhone)["inputs"].as_array();
    ASSERT_EQ(inputs.size(), 1u);
    EXPECT_EQ(inputs[0].as_object()["command"].as_string(), "input keyevent");
}

TEST_F(Terminal, ResizeFromAnotherAdbCommandReachesThePty) {
    std::smatch m;
    ASSERT_TRUE(std::regex_search(seen, m, std::regex("CV_TTY=(/dev/pts/[0-9]+)")));
    Result r = sim.adb({"-s", kPhone, "shell", "stty", "-F", m[1].str(), "cols", "132", "rows", "43"});
    EXPECT_EQ(r.status, 0) << r.err;
    type("stty size\n");
    EXPECT_NE(answer().find("\r\n43 132\r\n"), std::string::npos);
    r = sim.adb({"-s", kOldPhone, "shell", "stty", "-F", m[1].str(), "cols", "80", "rows", "20"});
    EXPECT_EQ(r.status, 1) << "another phone's terminal is not this phone's";
}

TEST_F(Terminal, CtrlCStopsEndlessOutputAndExitReturnsTheStatus) {
    type("logcat\n");
    std::string flood;
    read_until(out, "simulated log line 2000", flood);
    ASSERT_NE(flood.find("I PhoneSim: simulated log line"), std::string::npos);
    type("\x03");
    std::string rest;
    read_until(out, kPrompt, rest);
    EXPECT_NE(rest.find(kPrompt), std::string::npos) << "a prompt after Ctrl+C";
    type("echo $?\n");
    EXPECT_NE(answer().find("\r\n130\r\n"), std::string::npos);
    type("exit 3\n");
    EXPECT_EQ(exit_status(), 3);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(seen, m, std::regex("CV_TTY=(/dev/pts/[0-9]+)")));
    Result r;
    for (int i = 0; i < 50; ++i) {
        r = sim.adb({"-s", kPhone, "shell", "stty", "-F", m[1].str(), "cols", "80", "rows", "20"});
        if (r.status == 1) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(r.status, 1) << "the PTY is gone with its shell";
}

}  // namespace
