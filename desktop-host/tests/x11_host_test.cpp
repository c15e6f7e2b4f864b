// The Linux desktop host as the bridge runs it, on Xvfb screens of its own: the start-up
// contract, frames that decode to the scaled screen size and show what is on it, input that
// reaches an X window, and the end when the process it watches is gone.

#include "xvfb.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <gtest/gtest.h>
#include <turbojpeg.h>
// After the C++ headers: Xlib defines macros such as None and Bool.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <thread>

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using namespace std::chrono_literals;
using calvorinth::testing::Xvfb;

const std::string kToken = "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFG";

std::string host_program() {
    const char* path = std::getenv("DESKTOP_HOST");
    if (!path) throw std::runtime_error("DESKTOP_HOST names the program under test");
    return path;
}

// A child standing in for the bridge: it runs until killed.
struct Sleeper {
    pid_t pid = ::fork();
    Sleeper() {
        if (pid == 0) {
            ::execlp("sleep", "sleep", "300", static_cast<char*>(nullptr));
            ::_exit(127);
        }
    }
    void end() {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            pid = -1;
        }
    }
    ~Sleeper() { end(); }
};

// The host started with `token` and `pid` on `display`, its standard output in a pipe.
struct HostProcess {
    pid_t pid = -1;
    int out = -1;
    HostProcess(const std::string& display, const std::string& token, const std::string& bridge_pid) {
        int fds[2];
        if (::pipe(fds) != 0) throw std::runtime_error("pipe");
        pid = ::fork();
        if (pid == 0) {
            ::dup2(fds[1], 1);
            ::close(fds[0]);
            ::setenv("DISPLAY", display.c_str(), 1);
            ::setenv("CALVORINTH_DESKTOP_TOKEN", token.c_str(), 1);
            ::setenv("CALVORINTH_BRIDGE_PID", bridge_pid.c_str(), 1);
            const std::string program = host_program();
            ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        out = fds[0];
    }
    ~HostProcess() {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        if (out >= 0) ::close(out);
    }
    // Everything it wrote until it closed its output or `limit` passed.
    std::string output(std::chrono::milliseconds limit, bool first_line_only) {
        std::string text;
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            if (first_line_only && text.find('\n') != std::string::npos) break;
            pollfd p{out, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            char buffer[256];
            ssize_t n = ::read(out, buffer, sizeof buffer);
            if (n <= 0) break;
            text.append(buffer, static_cast<std::size_t>(n));
        }
        return text;
    }
    // The exit code once it ended within `limit`; -1 if it still runs.
    int exit_within(std::chrono::milliseconds limit) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(20ms);
        }
        return -1;
    }
};

http::response<http::string_body> request(unsigned short port, http::verb method, const std::string& target,
                                          const std::string& body = "") {
    asio::io_context io;
    beast::tcp_stream stream(io);
    stream.expires_after(10s);
    stream.connect({asio::ip::make_address_v4("127.0.0.1"), port});
    http::request<http::string_body> r{method, target, 11};
    r.set(http::field::host, "127.0.0.1:" + std::to_string(port));
    r.set(http::field::authorization, "Bearer " + kToken);
    r.body() = body;
    r.prepare_payload();
    http::write(stream, r);
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    parser.body_limit(16 << 20);
    http::read(stream, buffer, parser);
    return parser.release();
}

struct Decoded {
    int width = 0, height = 0;
    std::vector<unsigned char> rgb;
    std::array<int, 3> at(int x, int y) const {
        const unsigned char* p = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
        return {p[0], p[1], p[2]};
    }
};

Decoded decode(const std::string& jpeg) {
    Decoded d;
    tjhandle h = tjInitDecompress();
    int sub = 0, colors = 0;
    auto* data = reinterpret_cast<const unsigned char*>(jpeg.data());
    if (tjDecompressHeader3(h, data, jpeg.size(), &d.width, &d.height, &sub, &colors) != 0) {
        tjDestroy(h);
        throw std::runtime_error("not a JPEG picture");
    }
    d.rgb.resize(static_cast<std::size_t>(d.width) * d.height * 3);
    int status = tjDecompress2(h, data, jpeg.size(), d.rgb.data(), d.width, 0, d.height, TJPF_RGB, 0);
    tjDestroy(h);
    if (status != 0) throw std::runtime_error("the JPEG picture does not decode");
    return d;
}

unsigned short port_of(const std::string& line) {
    std::smatch m;
    if (!std::regex_match(line, m, std::regex(R"(\{"port":([0-9]+)\}\n)"))) return 0;
    return static_cast<unsigned short>(std::stoi(m[1]));
}

// A red window at a known place that records the pointer buttons and keys it receives.
struct TestWindow {
    Display* display;
    Window window;
    TestWindow(const std::string& name, int x, int y, int w, int h) {
        display = XOpenDisplay(name.c_str());
        if (!display) throw std::runtime_error("cannot open " + name);
        int screen = DefaultScreen(display);
        XSetWindowAttributes attributes{};
        attributes.override_redirect = True;
        attributes.background_pixel = 0xff0000;
        attributes.event_mask = ButtonPressMask | ButtonReleaseMask | KeyPressMask | ExposureMask;
        window = XCreateWindow(display, RootWindow(display, screen), x, y, static_cast<unsigned>(w), static_cast<unsigned>(h),
                               0, CopyFromParent, InputOutput, CopyFromParent,
                               CWOverrideRedirect | CWBackPixel | CWEventMask, &attributes);
        XMapRaised(display, window);
        XSync(display, False);
        XEvent e;
        XWindowEvent(display, window, ExposureMask, &e);
        XSetInputFocus(display, window, RevertToParent, CurrentTime);
        XSync(display, False);
    }
    ~TestWindow() { XCloseDisplay(display); }
    // The next event of `mask` within `limit`.
    std::optional<XEvent> next(long mask, std::chrono::milliseconds limit) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        XEvent e;
        while (std::chrono::steady_clock::now() < deadline) {
            if (XCheckWindowEvent(display, window, mask, &e)) return e;
            std::this_thread::sleep_for(10ms);
        }
        return std::nullopt;
    }
};

}  // namespace

TEST(X11Host, RefusesABadEnvironment) {
    Xvfb screen(640, 480);
    Sleeper bridge;
    const std::string pid = std::to_string(bridge.pid);
    struct Case {
        const char* what;
        std::string token, pid, display;
        int code;
    };
    const Case cases[] = {
        {"short token", kToken.substr(0, 31), pid, screen.display(), 2},
        {"pid zero", kToken, "0", screen.display(), 2},
        {"pid with letters", kToken, "12x", screen.display(), 2},
        {"negative pid", kToken, "-4", screen.display(), 2},
        {"no X display", kToken, pid, ":999", 4},
    };
    for (const auto& c : cases) {
        HostProcess host(c.display, c.token, c.pid);
        EXPECT_EQ(host.exit_within(10s), c.code) << c.what;
        EXPECT_EQ(host.output(100ms, false), "") << c.what;
    }
}

TEST(X11Host, FramesAreTheScaledScreen) {
    struct Case {
        int width, height, frame_width, frame_height;
    };
    for (const Case c : {Case{1920, 1080, 1600, 900}, Case{1366, 768, 1366, 768}, Case{2560, 1600, 1440, 900}}) {
        Xvfb screen(c.width, c.height);
        Sleeper bridge;
        TestWindow red(screen.display(), 0, 0, c.width / 2, c.height / 2);
        HostProcess host(screen.display(), kToken, std::to_string(bridge.pid));
        unsigned short port = port_of(host.output(10s, true));
        ASSERT_NE(port, 0) << c.width;
        auto first = request(port, http::verb::get, "/frame");
        ASSERT_EQ(first.result_int(), 200) << first.body();
        EXPECT_EQ(first[http::field::content_type], "image/jpeg");
        Decoded d = decode(first.body());
        EXPECT_EQ(d.width, c.frame_width);
        EXPECT_EQ(d.height, c.frame_height);
        // The red window fills the top-left quarter; the rest of the screen is black.
        auto in = d.at(d.width / 4, d.height / 4), out = d.at(d.width * 3 / 4, d.height * 3 / 4);
        EXPECT_GT(in[0], 200) << c.width;
        EXPECT_LT(in[1], 60) << c.width;
        EXPECT_LT(out[0], 60) << c.width;
    }
}

TEST(X11Host, InputReachesAWindowAndTheHostEndsWithTheBridge) {
    Xvfb screen(1280, 720);
    Sleeper bridge;
    TestWindow window(screen.display(), 320, 180, 640, 360);
    HostProcess host(screen.display(), kToken, std::to_string(bridge.pid));
    unsigned short port = port_of(host.output(10s, true));
    ASSERT_NE(port, 0);

    // A click at the screen's centre lands in the middle of the window.
    ASSERT_EQ(request(port, http::verb::post, "/input", R"({"action":"click","x":0.5,"y":0.5})").result_int(), 204);
    auto press = window.next(ButtonPressMask, 5s);
    ASSERT_TRUE(press);
    EXPECT_EQ(press->xbutton.button, 1u);
    EXPECT_NEAR(press->xbutton.x_root, 640, 1);
    EXPECT_NEAR(press->xbutton.y_root, 360, 1);
    ASSERT_TRUE(window.next(ButtonReleaseMask, 5s));

    // The wheel forward is button 4; a right click is button 3.
    ASSERT_EQ(request(port, http::verb::post, "/input", R"({"action":"scroll","x":0.5,"y":0.5,"delta":1})").result_int(), 204);
    auto wheel = window.next(ButtonPressMask, 5s);
    ASSERT_TRUE(wheel);
    EXPECT_EQ(wheel->xbutton.button, 4u);
    ASSERT_EQ(request(port, http::verb::post, "/input", R"({"action":"right","x":0.5,"y":0.5})").result_int(), 204);
    auto right = window.next(ButtonPressMask, 5s);
    ASSERT_TRUE(right);
    EXPECT_EQ(right->xbutton.button, 3u);

    // Keys: Return.
    ASSERT_EQ(request(port, http::verb::post, "/input", R"({"action":"key","key":"enter"})").result_int(), 204);
    auto enter = window.next(KeyPressMask, 5s);
    ASSERT_TRUE(enter);
    EXPECT_EQ(XLookupKeysym(&enter->xkey, 0), static_cast<KeySym>(XK_Return));
    // One text: each character has a key code of its own, still mapped when the client reads it.
    ASSERT_EQ(request(port, http::verb::post, "/input", R"({"action":"text","text":"é€a"})").result_int(), 204);
    for (KeySym keysym : {KeySym(0xe9), KeySym(0x10020ac), KeySym('a')}) {
        auto typed = window.next(KeyPressMask, 5s);
        ASSERT_TRUE(typed) << keysym;
        // Asked of the server: the client's own copy of the key map may be older.
        int per = 0;
        KeySym* map = XGetKeyboardMapping(window.display, static_cast<KeyCode>(typed->xkey.keycode), 1, &per);
        ASSERT_TRUE(map);
        EXPECT_EQ(map[0], keysym);
        XFree(map);
    }

    // The bridge ends: the host follows within about a second, with code 0.
    bridge.end();
    EXPECT_EQ(host.exit_within(3s), 0);
}

TEST(X11Host, StopsOnRequest) {
    Xvfb screen(640, 480);
    Sleeper bridge;
    HostProcess host(screen.display(), kToken, std::to_string(bridge.pid));
    unsigned short port = port_of(host.output(10s, true));
    ASSERT_NE(port, 0);
    EXPECT_EQ(request(port, http::verb::post, "/stop").result_int(), 204);
    EXPECT_EQ(host.exit_within(3s), 0);
}
