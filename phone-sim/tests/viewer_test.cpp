// The desktop viewer app as `am start` opens it: its requests reach a desktop host played here
// on 127.0.0.1 through the phone's reverse tunnel of port 8767.

#include "sim_fixture.hpp"

#include "http_client.hpp"
#include "jpeg.hpp"
#include "net.hpp"
#include "phone_tools.hpp"
#include "tunnels.hpp"
#include "viewer.hpp"

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

using namespace phonesim_test;
namespace json = boost::json;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace {

const std::string kPackage = "app.calvorinth.desktopmirror";
const std::string kActivity = kPackage + "/.MainActivity";
// 43 URL-safe Base64 characters, as the bridge makes them.
const std::string kToken = "Qm9uam91ci1sZV9tb25kZS1zZXNzaW9uLXRva2VuMDE";
const std::string kOtherToken = "T3RoZXItc2Vzc2lvbl90b2tlbi1mb3ItdGhlLWhvc3Q";
const std::string kRelease = R"({"action":"release","x":0,"y":0})";
const std::string kLostEnglish = "Disconnected. Open a new session from the PC.";

struct Seen {
    std::string method, path, body;
    std::map<std::string, std::string> headers;  // lower-case names
    Clock::time_point at;
    int status = 0;  // what the host answered

    std::string header(const std::string& name) const {
        auto it = headers.find(name);
        return it == headers.end() ? "" : it->second;
    }
};

// Plays the desktop host: checks Host, Origin and the bearer token as the host does, serves
// its current picture at /frame, takes /input, and stops listening after answering /stop.
class HostPeer {
public:
    explicit HostPeer(std::string token) : token_(std::move(token)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int one = 1;
        ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        EXPECT_EQ(::listen(listener_, 16), 0);
        socklen_t len = sizeof a;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        acceptor_ = std::thread([this] { accept_loop(); });
    }
    ~HostPeer() {
        close();
        acceptor_.join();
        done_ = true;
        for (auto& t : connections_) t.join();
    }

    int port() const { return port_; }
    void set_token(const std::string& token) { std::lock_guard l(mutex_); token_ = token; }
    void set_picture(const std::string& bytes, bool chunked = false) {
        std::lock_guard l(mutex_);
        picture_ = bytes;
        chunked_ = chunked;
    }
    // The next `times` picture requests get `status`.
    void fail_frames(int status, int times) {
        std::lock_guard l(mutex_);
        frame_failure_ = status;
        frame_failures_left_ = times;
    }
    void set_input_status(int status) { std::lock_guard l(mutex_); input_status_ = status; }
    // The host ends: its port refuses connections from now on.
    void close() { closed_ = true; }
    std::vector<Seen> seen() {
        std::lock_guard l(mutex_);
        return seen_;
    }
    std::vector<Seen> seen(const std::string& path) {
        std::vector<Seen> out;
        for (auto& s : seen())
            if (s.path == path) out.push_back(s);
        return out;
    }

private:
    void accept_loop() {
        while (!closed_) {
            pollfd p{listener_, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            std::lock_guard l(threads_mutex_);
            connections_.emplace_back([this, fd] { serve(fd); });
        }
        ::close(listener_);
    }

    // Requests one after another on a connection until the peer closes it.
    void serve(int fd) {
        std::string buffer;
        while (!done_) {
            auto end = buffer.find("\r\n\r\n");
            if (end == std::string::npos) {
                if (buffer.size() > 65536 || !more(fd, buffer)) break;
                continue;
            }
            Seen s;
            s.at = Clock::now();
            std::string head = buffer.substr(0, end);
            buffer.erase(0, end + 4);
            std::size_t line_end = head.find("\r\n");
            std::string request_line = head.substr(0, line_end);
            s.method = request_line.substr(0, request_line.find(' '));
            s.path = request_line.substr(s.method.size() + 1, request_line.rfind(' ') - s.method.size() - 1);
            std::size_t at = line_end == std::string::npos ? head.size() : line_end + 2;
            while (at < head.size()) {
                std::size_t next = head.find("\r\n", at);
                if (next == std::string::npos) next = head.size();
                std::string line = head.substr(at, next - at);
                auto colon = line.find(':');
                std::string name = line.substr(0, colon);
                for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                std::string value = colon == std::string::npos ? "" : line.substr(colon + 1);
                while (!value.empty() && value.front() == ' ') value.erase(0, 1);
                s.headers[name] = value;
                at = next + 2;
            }
            std::size_t length = s.headers.count("content-length") ? std::stoul(s.headers["content-length"]) : 0;
            bool whole = length <= (2u << 20);
            while (whole && buffer.size() < length) whole = more(fd, buffer);
            if (!whole) break;
            s.body = buffer.substr(0, length);
            buffer.erase(0, length);
            if (!answer(fd, s)) break;
        }
        ::close(fd);
    }

    bool more(int fd, std::string& buffer) {
        pollfd p{fd, POLLIN, 0};
        for (int waited = 0; waited < 5000 && !done_; waited += 20) {
            if (::poll(&p, 1, 20) <= 0) continue;
            char chunk[65536];
            ssize_t n = ::read(fd, chunk, sizeof chunk);
            if (n <= 0) return false;
            buffer.append(chunk, static_cast<std::size_t>(n));
            return true;
        }
        return false;
    }

    bool answer(int fd, Seen& s) {
        std::string reply;
        bool stop = false;
        {
            std::lock_guard l(mutex_);
            std::string auth = s.headers["authorization"];
            if (auth.rfind("Bearer ", 0) == 0) auth = auth.substr(7);
            const std::string host = s.headers["host"];
            const bool authorised = (host == "127.0.0.1:8767" || host == "127.0.0.1:" + std::to_string(port_)) &&
                                    !s.headers.count("origin") && auth == token_;
            if (!authorised) {
                s.status = 403;
            } else if (s.method == "GET" && s.path == "/frame" && frame_failures_left_ != 0) {
                if (frame_failures_left_ > 0) --frame_failures_left_;
                s.status = frame_failure_;
            } else if (s.method == "GET" && s.path == "/frame") {
                s.status = 200;
                reply = "HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\nCache-Control: no-store\r\n";
                if (chunked_) {
                    reply += "Transfer-Encoding: chunked\r\n\r\n";
                    for (std::size_t i = 0; i < picture_.size(); i += 1000) {
                        std::string part = picture_.substr(i, 1000);
                        char size[16];
                        std::snprintf(size, sizeof size, "%zx\r\n", part.size());
                        reply += size + part + "\r\n";
                    }
                    reply += "0\r\n\r\n";
                } else {
                    reply += "Content-Length: " + std::to_string(picture_.size()) + "\r\n\r\n" + picture_;
                }
            } else if (s.method == "POST" && s.path == "/input") {
                s.status = input_status_;
            } else if (s.method == "POST" && s.path == "/stop") {
                s.status = 204;
                stop = true;
            } else {
                s.status = 404;
            }
            if (reply.empty()) {
                const std::string body = s.status == 204 ? "" : s.status == 403 ? "Unauthorized" : "Refused";
                reply = "HTTP/1.1 " + std::to_string(s.status) + " Status\r\nContent-Type: text/plain\r\n"
                        "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
            }
            seen_.push_back(s);
        }
        std::string_view rest = reply;
        while (!rest.empty()) {
            ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
            if (n <= 0) return false;
            rest.remove_prefix(static_cast<std::size_t>(n));
        }
        if (stop) close();
        return true;
    }

    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> closed_{false}, done_{false};
    std::thread acceptor_;
    std::mutex threads_mutex_;
    std::vector<std::thread> connections_;
    std::mutex mutex_;
    std::string token_;
    std::string picture_;
    bool chunked_ = false;
    int frame_failure_ = 0, frame_failures_left_ = 0;
    int input_status_ = 204;
    std::vector<Seen> seen_;
};

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A picture made by a tool of its own: `command` writes OUT.
std::string make_picture(Sim& sim, const std::string& name, const std::string& command, const std::string& tool) {
    const std::string file = sim.path(name);
    std::string line = command;
    line.replace(line.find("OUT"), 3, "'" + file + "'");
    EXPECT_EQ(std::system((line + " >/dev/null 2>&1").c_str()), 0) << tool << " must be installed: " << line;
    std::string bytes = read_file(file);
    EXPECT_FALSE(bytes.empty()) << line;
    return bytes;
}

std::string baseline_jpeg(Sim& sim, int w, int h) {
    return make_picture(sim, "b" + std::to_string(w) + "x" + std::to_string(h) + ".jpg",
                        "ffmpeg -y -f lavfi -i testsrc=size=" + std::to_string(w) + "x" + std::to_string(h) +
                            " -frames:v 1 OUT",
                        "ffmpeg");
}

std::string progressive_jpeg(Sim& sim, int w, int h) {
    return make_picture(sim, "p" + std::to_string(w) + "x" + std::to_string(h) + ".jpg",
                        "/usr/bin/convert -size " + std::to_string(w) + "x" + std::to_string(h) +
                            " gradient:red-blue -interlace JPEG -quality 80 OUT",
                        "ImageMagick");
}

// A phone with the viewer installed and the tunnel to the host set up, as the bridge leaves it.
struct Session {
    Sim sim;
    HostPeer host{kToken};

    explicit Session(bool install = true) {
        sim.connect();
        Result r = sim.adb({"-s", kPhone, "reverse", "tcp:8767", "tcp:" + std::to_string(host.port())});
        EXPECT_EQ(r.status, 0) << r.err;
        if (install) this->install();
    }
    void install() {
        const std::string apk = write_apk(sim.path("Calvorinth.apk"), manifest(kPackage));
        Result r = sim.adb({"-s", kPhone, "install", "-r", apk});
        EXPECT_EQ(r.out, "Performing Streamed Install\nSuccess\n") << r.err;
    }
    Result open(const std::string& token = kToken, const std::string& language = "en") {
        return sim.adb({"-s", kPhone, "shell", "am", "start", "-n", kActivity, "--es", "session", "'" + token + "'",
                        "--es", "language", language});
    }
    json::value viewer() { return sim.phone_dump(kPhone)["viewer"]; }
    json::object wait(const std::function<bool(const json::object&)>& ready, const std::string& what) {
        const auto deadline = Clock::now() + std::chrono::seconds(15);
        json::value v;
        while (Clock::now() < deadline) {
            v = viewer();
            if (v.is_object() && ready(v.as_object())) return v.as_object();
            std::this_thread::sleep_for(milliseconds(50));
        }
        ADD_FAILURE() << "timed out waiting for " << what << ": " << json::serialize(v);
        return v.is_object() ? v.as_object() : json::object{};
    }
    json::object wait_frames(std::int64_t n) {
        return wait([n](const json::object& v) { return v.at("frames").to_number<std::int64_t>() >= n; },
                    std::to_string(n) + " frames");
    }
    json::object wait_end() {
        return wait([](const json::object& v) { return !v.at("ended").is_null() && !v.at("running").as_bool(); },
                    "the viewer's end");
    }
};

std::int64_t number(const json::object& v, const char* key) { return v.at(key).to_number<std::int64_t>(); }

long long gap_ms(const Seen& a, const Seen& b) {
    return std::chrono::duration_cast<milliseconds>(b.at - a.at).count();
}

TEST(JpegSize, ReadsTheFrameHeaderOfRealPictures) {
    Sim sim;
    const std::string baseline = baseline_jpeg(sim, 160, 90);
    const std::string progressive = progressive_jpeg(sim, 96, 40);
    const std::string lossless = make_picture(
        sim, "l.jpg", "ffmpeg -y -f lavfi -i testsrc=size=32x16 -frames:v 1 -c:v ljpeg -pix_fmt bgr24 OUT", "ffmpeg");
    const std::string png = make_picture(sim, "p.png", "ffmpeg -y -f lavfi -i testsrc=size=32x16 -frames:v 1 OUT", "ffmpeg");
    const std::size_t sof = baseline.find("\xff\xc0");
    ASSERT_NE(sof, std::string::npos);
    const std::size_t sof_end = sof + 2 + (static_cast<unsigned char>(baseline[sof + 2]) << 8 |
                                           static_cast<unsigned char>(baseline[sof + 3]));
    struct Case {
        std::string name, bytes;
        int width, height;  // 0: no size
    };
    const std::vector<Case> cases = {
        {"baseline (ffmpeg)", baseline, 160, 90},
        {"progressive (ImageMagick)", progressive, 96, 40},
        {"baseline with bytes after its end", baseline + std::string(1000, '\0'), 160, 90},
        {"cut right after the frame header", baseline.substr(0, sof_end), 160, 90},
        {"cut inside the frame header", baseline.substr(0, sof_end - 1), 0, 0},
        {"cut before the frame header", baseline.substr(0, sof), 0, 0},
        {"lossless", lossless, 0, 0},
        {"PNG", png, 0, 0},
        {"empty", "", 0, 0},
        {"text", "hello, this is no picture", 0, 0},
    };
    for (const auto& c : cases) {
        auto size = calvorinth::phonesim::jpeg_size(c.bytes);
        ASSERT_EQ(size.has_value(), c.width != 0) << c.name;
        if (size) {
            EXPECT_EQ(size->width, c.width) << c.name;
            EXPECT_EQ(size->height, c.height) << c.name;
        }
    }
}

TEST(HttpStatusLine, TakesOnlyAStatusLine) {
    struct Case {
        std::string line;
        int status;  // 0: refused
    };
    const std::vector<Case> cases = {
        {"HTTP/1.1 200 OK", 200}, {"HTTP/1.0 204 No Content", 204}, {"HTTP/1.1 403", 403},
        {"HTTP/1.1 503 Service Unavailable", 503}, {"HTTP/2 200 OK", 0}, {"HTTP/1.1 20 OK", 0},
        {"HTTP/1.1 2000 OK", 0}, {"HTTP/1.1 abc OK", 0}, {"ICY 200 OK", 0}, {"", 0},
    };
    for (const auto& c : cases) {
        auto status = calvorinth::phonesim::parse_status_line(c.line);
        EXPECT_EQ(status.value_or(0), c.status) << c.line;
    }
}

TEST(Viewer, FetchesPicturesWithTheHostsHeaders) {
    Session s;
    const std::string first = baseline_jpeg(s.sim, 160, 90);
    s.host.set_picture(first);
    Result r = s.open(kToken, "en");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Starting: Intent { cmp=" + kActivity + " (has extras) }\n");
    json::object v = s.wait_frames(4);
    EXPECT_EQ(number(v, "width"), 160);
    EXPECT_EQ(number(v, "height"), 90);
    EXPECT_EQ(number(v, "last_frame_bytes"), static_cast<std::int64_t>(first.size()));
    EXPECT_EQ(number(v, "last_status"), 200);
    EXPECT_TRUE(v.at("running").as_bool());
    EXPECT_EQ(v.at("language").as_string(), "en");
    EXPECT_EQ(v.at("status_line").as_string(), "Calvorinth \u00b7 Mirror Desktop Screen");
    EXPECT_EQ(json::serialize(v).find(kToken), std::string::npos) << "the token is in the viewer's dump";

    auto frames = s.host.seen("/frame");
    ASSERT_GE(frames.size(), 4u);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i].method, "GET");
        EXPECT_EQ(frames[i].header("host"), "127.0.0.1:8767");
        EXPECT_EQ(frames[i].header("authorization"), "Bearer " + kToken);
        EXPECT_EQ(frames[i].headers.count("origin"), 0u);
        EXPECT_EQ(frames[i].body, "");
        // At most one picture per 100 ms once one was handed over.
        if (i > 0) {
            EXPECT_GE(gap_ms(frames[i - 1], frames[i]), 100) << i;
        }
    }

    // Other pictures and replies: the size comes from each picture's own frame header.
    struct Picture {
        std::string name, bytes;
        bool chunked;
        int width, height;
    };
    std::string padded = baseline_jpeg(s.sim, 64, 48);
    const std::size_t limit = 8u << 20;
    padded.resize(limit, '\0');  // bytes after the end of the picture, as decoders ignore them
    const std::vector<Picture> pictures = {
        {"progressive", progressive_jpeg(s.sim, 96, 40), false, 96, 40},
        {"chunked", baseline_jpeg(s.sim, 320, 180), true, 320, 180},
        {"exactly 8 MiB", padded, false, 64, 48},
        {"exactly 8 MiB, chunked", padded, true, 64, 48},
    };
    for (const auto& p : pictures) {
        s.host.set_picture(p.bytes, p.chunked);
        const std::int64_t seen = number(s.viewer().as_object(), "frames");
        v = s.wait([&](const json::object& o) {
            return number(o, "frames") > seen + 1 && number(o, "width") == p.width && number(o, "height") == p.height;
        }, p.name);
        EXPECT_EQ(number(v, "last_frame_bytes"), static_cast<std::int64_t>(p.bytes.size())) << p.name;
        EXPECT_TRUE(v.at("last_error").is_null()) << p.name;
    }

    // Two failures in a row are retried; only a third ends the session.
    for (int round = 0; round < 2; ++round) {
        s.host.fail_frames(503, 2);
        const std::int64_t before = number(s.viewer().as_object(), "frames");
        v = s.wait_frames(before + 2);
        EXPECT_TRUE(v.at("running").as_bool());
        EXPECT_TRUE(v.at("ended").is_null());
    }
    auto failed = s.host.seen("/frame");
    std::vector<Seen> refused;
    for (const auto& f : failed)
        if (f.status == 503) refused.push_back(f);
    ASSERT_EQ(refused.size(), 4u);
    EXPECT_GE(gap_ms(refused[0], refused[1]), 500);  // the retry waits half a second
    EXPECT_TRUE(s.host.seen("/input").empty());
}

TEST(Viewer, ThreeFailedPicturesEndIt) {
    struct Case {
        std::string name;
        std::function<void(Session&)> arrange;
        bool host_answers;       // the host sees the picture requests
        std::string last_error;  // empty: whatever the connection's end says
        int stop_status;         // of the Disconnect button afterwards; 0: no answer
    };
    const std::vector<Case> cases = {
        {"wrong token (403)", [](Session& s) { s.host.set_token(kOtherToken); }, true, "HTTP 403", 403},
        {"not a picture", [](Session& s) { s.host.set_picture("<html>no picture here</html>"); }, true, "Invalid frame", 204},
        {"over 8 MiB",
         [](Session& s) {
             std::string big = baseline_jpeg(s.sim, 64, 48);
             big.resize((8u << 20) + 1, '\0');
             s.host.set_picture(big);
         },
         true, "Frame too large", 204},
        {"over 8 MiB, chunked",
         [](Session& s) {
             std::string big = baseline_jpeg(s.sim, 64, 48);
             big.resize((8u << 20) + 1, '\0');
             s.host.set_picture(big, true);
         },
         true, "Frame too large", 204},
        {"host gone", [](Session& s) { s.host.close(); }, false, "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Session s;
        s.host.set_picture(baseline_jpeg(s.sim, 160, 90));
        c.arrange(s);
        std::this_thread::sleep_for(milliseconds(60));  // a closed host has stopped listening
        ASSERT_EQ(s.open().status, 0);
        json::object v = s.wait([](const json::object& o) {
            return !o.at("running").as_bool() && o.at("inputs").as_array().size() == 1;
        }, "the end and its release");
        EXPECT_EQ(v.at("ended").as_string(), "connection-lost");
        EXPECT_EQ(number(v, "frames"), 0);
        EXPECT_EQ(number(v, "frame_requests"), 3);
        // The release failing as well does not hide why the session ended.
        EXPECT_EQ(v.at("status_line").as_string(), kLostEnglish);
        if (!c.last_error.empty()) EXPECT_EQ(v.at("last_error").as_string(), c.last_error);
        else EXPECT_TRUE(v.at("last_error").is_string());
        // The app lets go of any held button as it gives up.
        const auto& inputs = v.at("inputs").as_array();
        ASSERT_EQ(inputs.size(), 1u);
        EXPECT_EQ(inputs[0].at("body").as_string(), kRelease);
        auto frames = s.host.seen("/frame");
        if (c.host_answers) {
            ASSERT_EQ(frames.size(), 3u);
            EXPECT_GE(gap_ms(frames[0], frames[1]), 500);
            EXPECT_GE(gap_ms(frames[1], frames[2]), 500);
            auto releases = s.host.seen("/input");
            ASSERT_EQ(releases.size(), 1u);
            EXPECT_EQ(releases[0].body, kRelease);
        } else {
            EXPECT_TRUE(frames.empty());
        }
        std::this_thread::sleep_for(milliseconds(700));
        EXPECT_EQ(s.host.seen("/frame").size(), frames.size()) << "requests after the end";
        Result r = s.sim.ctl({"viewer-input", R"({"action":"click","x":0,"y":0})"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "phone-sim-ctl: viewer-input on " + kPhone + ": the viewer is not running\n");
        // The Disconnect button still tells the host, with the session's token.
        r = s.sim.ctl({"viewer-stop"});
        if (c.stop_status) {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.out, std::to_string(c.stop_status) + "\n");
            auto stops = s.host.seen("/stop");
            ASSERT_EQ(stops.size(), 1u);
            EXPECT_EQ(stops[0].header("authorization"), "Bearer " + kToken);
        } else {
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, "");
            EXPECT_NE(r.err.find("phone-sim-ctl: viewer-stop on " + kPhone + ": "), std::string::npos) << r.err;
        }
        v = s.viewer().as_object();
        EXPECT_EQ(v.at("ended").as_string(), "connection-lost");
        EXPECT_FALSE(v.at("session").as_bool());
    }
}

TEST(Viewer, InputPostsTheBodyAsGiven) {
    Session s;
    s.host.set_picture(baseline_jpeg(s.sim, 160, 90));
    Result r = s.sim.ctl({"viewer-input", R"({"action":"click","x":0.5,"y":0.5})"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "phone-sim-ctl: viewer-input: the viewer was never opened on " + kPhone + "\n");
    ASSERT_EQ(s.open().status, 0);
    s.wait_frames(1);
    struct Case {
        std::string body;
        int host_status;
        std::vector<std::string> serial;  // none: the first connected phone
    };
    const std::vector<Case> cases = {
        {R"({"action":"click","x":0.25,"y":0.75})", 204, {}},
        {R"({"action":"text","x":0,"y":0,"text":"h\u00e9llo \"w\u00f6rld\" \u20ac"})", 204, {kPhone}},
        {"{\"action\":\"text\",\"x\":0,\"y\":0,\"text\":\"caf\xc3\xa9 \xf0\x9f\x98\x80\"}", 204, {}},
        {R"({"action":"scroll","x":0.1,"y":0.2,"delta":-3})", 204, {}},
        {R"({"action":"key","x":0,"y":0,"key":"enter"})", 409, {}},
        {"not json at all", 400, {kPhone}},
        {"", 400, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        s.host.set_input_status(c.host_status);
        std::vector<std::string> args = {"viewer-input", c.body};
        args.insert(args.end(), c.serial.begin(), c.serial.end());
        r = s.sim.ctl(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, std::to_string(c.host_status) + "\n");
        auto inputs = s.host.seen("/input");
        ASSERT_FALSE(inputs.empty());
        const Seen& got = inputs.back();
        EXPECT_EQ(got.body, c.body);
        EXPECT_EQ(got.header("content-type"), "application/json");
        EXPECT_EQ(got.header("content-length"), std::to_string(c.body.size()));
        EXPECT_EQ(got.header("authorization"), "Bearer " + kToken);
        EXPECT_EQ(got.header("host"), "127.0.0.1:8767");
        json::object v = s.viewer().as_object();
        const auto& recorded = v.at("inputs").as_array().back().as_object();
        EXPECT_EQ(recorded.at("body").as_string(), c.body);
        EXPECT_EQ(number(recorded, "status"), c.host_status);
    }
    EXPECT_EQ(s.host.seen("/input").size(), cases.size());
    // A refused command says so on the phone; the session goes on.
    json::object v = s.viewer().as_object();
    EXPECT_EQ(v.at("status_line").as_string(), "Windows rejected input or the connection was lost.");
    EXPECT_TRUE(v.at("running").as_bool());

    r = s.sim.ctl({"viewer-input", "{}", "192.168.1.99:5555"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "no simulated phone 192.168.1.99:5555\n");
    r = s.sim.ctl({"viewer-input"});
    EXPECT_EQ(r.status, 2);
}

TEST(Viewer, StopSendsReleaseThenStop) {
    Session s;
    s.host.set_picture(baseline_jpeg(s.sim, 160, 90));
    ASSERT_EQ(s.open(kToken, "id").status, 0);
    EXPECT_EQ(s.wait_frames(2).at("status_line").as_string(), "Calvorinth \u00b7 Mirror Desktop Screen");
    Result r = s.sim.ctl({"viewer-stop"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "204\n");
    auto seen = s.host.seen();
    std::vector<Seen> posts;
    for (const auto& x : seen)
        if (x.method == "POST") posts.push_back(x);
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_EQ(posts[0].path, "/input");
    EXPECT_EQ(posts[0].body, kRelease);
    EXPECT_EQ(posts[1].path, "/stop");
    EXPECT_EQ(posts[1].body, "");
    EXPECT_EQ(posts[1].header("content-length"), "0");
    EXPECT_EQ(posts[1].header("content-type"), "application/json");
    EXPECT_EQ(posts[1].header("authorization"), "Bearer " + kToken);

    json::object v = s.viewer().as_object();
    EXPECT_FALSE(v.at("running").as_bool());
    EXPECT_FALSE(v.at("session").as_bool());
    EXPECT_EQ(v.at("ended").as_string(), "stopped");
    EXPECT_EQ(v.at("language").as_string(), "id");
    EXPECT_EQ(v.at("status_line").as_string(), "Sesi dihentikan. Mulai lagi dari PC.");
    EXPECT_EQ(number(v.at("stop").as_object(), "status"), 204);
    const std::size_t frames = s.host.seen("/frame").size();
    std::this_thread::sleep_for(milliseconds(600));
    EXPECT_EQ(s.host.seen("/frame").size(), frames);

    r = s.sim.ctl({"viewer-stop", kPhone});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "phone-sim-ctl: viewer-stop on " + kPhone + ": the viewer has no session\n");
}

TEST(Viewer, ASecondStartReplacesTheFirst) {
    Session s;
    s.host.set_picture(baseline_jpeg(s.sim, 160, 90));
    ASSERT_EQ(s.open(kToken, "en").status, 0);
    s.wait_frames(2);
    // The bridge replaces the host (a new token) before it opens the viewer again.
    s.host.set_token(kOtherToken);
    ASSERT_EQ(s.open(kOtherToken, "id").status, 0);
    const auto reopened = Clock::now();
    json::object v = s.wait([](const json::object& o) {
        return number(o, "generation") == 2 && number(o, "frames") >= 3;
    }, "the second viewer's frames");
    EXPECT_EQ(v.at("language").as_string(), "id");
    EXPECT_TRUE(v.at("running").as_bool());
    EXPECT_TRUE(v.at("ended").is_null());
    for (const auto& f : s.host.seen("/frame")) {
        if (f.at > reopened + milliseconds(300)) {
            EXPECT_EQ(f.header("authorization"), "Bearer " + kOtherToken) << "the first viewer still polls";
        }
    }
    // The first one let go of the buttons with its own token as it was paused.
    auto inputs = s.host.seen("/input");
    ASSERT_EQ(inputs.size(), 1u);
    EXPECT_EQ(inputs[0].body, kRelease);
    EXPECT_EQ(inputs[0].header("authorization"), "Bearer " + kToken);
    EXPECT_EQ(inputs[0].status, 403);
    EXPECT_EQ(s.sim.phone_dump(kPhone)["intents"].as_array().size(), 2u);
}

TEST(Viewer, EndsWhenTheAppOrThePhoneGoes) {
    struct Case {
        std::string name;
        std::function<void(Session&)> act;
        std::string ended;
    };
    const std::vector<Case> cases = {
        {"uninstall", [](Session& s) { EXPECT_EQ(s.sim.adb({"-s", kPhone, "uninstall", kPackage}).out, "Success\n"); }, "uninstalled"},
        {"update", [](Session& s) { s.install(); }, "updated"},
        {"force-stop", [](Session& s) { EXPECT_EQ(s.sim.adb({"-s", kPhone, "shell", "am", "force-stop", kPackage}).status, 0); }, "force-stopped"},
        {"lose", [](Session& s) { EXPECT_EQ(s.sim.ctl({"lose", kPhone, "100"}).status, 0); }, "phone-lost"},
        {"disconnect", [](Session& s) { EXPECT_EQ(s.sim.adb({"disconnect", kPhone}).status, 0); }, "disconnected"},
        {"detach", [](Session& s) { EXPECT_EQ(s.sim.ctl({"set", kPhone, "connected", "false"}).status, 0); }, "disconnected"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Session s;
        s.host.set_picture(baseline_jpeg(s.sim, 160, 90));
        ASSERT_EQ(s.open().status, 0);
        s.wait_frames(2);
        c.act(s);
        json::object v = s.wait_end();
        EXPECT_EQ(v.at("ended").as_string(), c.ended);
        const std::size_t frames = s.host.seen("/frame").size();
        std::this_thread::sleep_for(milliseconds(600));
        EXPECT_LE(s.host.seen("/frame").size(), frames + 1) << "still polling";  // one may have been under way
        // The process is gone: nothing is released or stopped.
        EXPECT_TRUE(s.host.seen("/input").empty());
        EXPECT_TRUE(s.viewer().at("inputs").as_array().empty());
    }
}

TEST(Viewer, OpensOnlyWithItsPackageAndAToken) {
    {
        Session s(false);
        s.host.set_picture(baseline_jpeg(s.sim, 160, 90));
        Result r = s.open();
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "Starting: Intent { cmp=" + kActivity + " (has extras) }\n");
        EXPECT_EQ(r.err, "Error type 3\nError: Activity class {" + kPackage + "/" + kPackage +
                             ".MainActivity} does not exist.\n");
        std::this_thread::sleep_for(milliseconds(300));
        EXPECT_TRUE(s.viewer().is_null());
        EXPECT_TRUE(s.host.seen().empty());
        r = s.sim.ctl({"viewer-stop"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "phone-sim-ctl: viewer-stop: the viewer was never opened on " + kPhone + "\n");
    }
    struct Case {
        std::string name, token;
    };
    const std::vector<Case> cases = {
        {"31 characters", kToken.substr(0, 31)},
        {"a plus sign", kToken.substr(0, 40) + "+"},
        {"101 characters", kToken + kToken + kToken.substr(0, 15)},
        {"empty", ""},
    };
    Session s;
    s.host.set_picture(baseline_jpeg(s.sim, 160, 90));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(s.open(c.token, "en").status, 0);
        json::object v = s.wait_end();
        EXPECT_EQ(v.at("ended").as_string(), "no-session");
        EXPECT_FALSE(v.at("session").as_bool());
        EXPECT_EQ(v.at("status_line").as_string(), "Click Mirror Desktop Screen on the PC, then Open on phone.");
    }
    std::this_thread::sleep_for(milliseconds(300));
    EXPECT_TRUE(s.host.seen().empty());
    // The longest token it takes.
    const std::string longest = kToken + kToken + kToken.substr(0, 14);
    ASSERT_EQ(longest.size(), 100u);
    s.host.set_token(longest);
    ASSERT_EQ(s.open(longest, "en").status, 0);
    EXPECT_TRUE(s.wait_frames(1).at("running").as_bool());
}

// Inside one process, so the sanitizer build sees every thread joined and nothing left behind.
TEST(ViewerThreads, JoinedWhenTheDaemonStops) {
    namespace ps = calvorinth::phonesim;
    Sim files;
    HostPeer host(kToken);
    host.set_picture(baseline_jpeg(files, 160, 90));
    ps::State state(ps::parse_scenario(kScenario));
    {
        auto lock = state.lock();
        ps::PhoneState& phone = *state.phone(kPhone);
        phone.connected = true;
        ps::AppConfig app;
        app.label = "Mirror";
        app.package = kPackage;
        ps::State::add_installed(phone, app, true);
        auto listener = std::make_shared<ps::Listener>();
        listener->fd = ps::listen_loopback(0);
        ASSERT_GE(listener->fd, 0);
        listener->port = ps::local_port(listener->fd);
        state.reverses.push_back(ps::Reverse{kPhone, "tcp:8767", "tcp:" + std::to_string(host.port()), listener});
        ps::start_reverse_acceptor(state, listener);
    }
    auto viewer_of = [&] {
        auto lock = state.lock();
        return ps::viewer_dump(*state.phone(kPhone));
    };
    // Three openings: two replaced viewers wait to be joined besides the current one.
    for (const char* language : {"en", "id", "en"}) {
        ps::StringOutput out;
        EXPECT_EQ(ps::run_phone_tool(state, kPhone, {"am", "start", "-n", kActivity, "--es", "session", kToken,
                                                     "--es", "language", language}, {}, out, ""), 0)
            << out.stderr_text;
    }
    const auto deadline = Clock::now() + std::chrono::seconds(15);
    while (viewer_of().at("frames").to_number<std::int64_t>() < 2 && Clock::now() < deadline)
        std::this_thread::sleep_for(milliseconds(20));
    EXPECT_EQ(viewer_of().at("generation").to_number<std::int64_t>(), 3);
    EXPECT_GE(viewer_of().at("frames").to_number<std::int64_t>(), 2);
    {
        auto lock = state.lock();
        EXPECT_FALSE(state.retired_viewers.empty());
    }
    ps::stop_viewers(state);
    EXPECT_EQ(viewer_of().at("ended").as_string(), "shutdown");
    const std::size_t requests = host.seen().size();
    std::this_thread::sleep_for(milliseconds(300));
    EXPECT_EQ(host.seen().size(), requests);
    auto lock = state.lock();
    EXPECT_TRUE(state.retired_viewers.empty());
    state.drop_tunnels(kPhone);
}

TEST(Viewer, EndsWithTheDaemon) {
    Session s;
    s.host.set_picture(baseline_jpeg(s.sim, 160, 90));
    ASSERT_EQ(s.open().status, 0);
    s.wait_frames(2);
    const pid_t daemon = std::stoi(read_file(s.sim.path("daemon.pid")));
    ASSERT_EQ(s.sim.adb({"kill-server"}).status, 0);
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (::kill(daemon, 0) == 0 && Clock::now() < deadline) std::this_thread::sleep_for(milliseconds(20));
    EXPECT_NE(::kill(daemon, 0), 0) << "the daemon is still running";
    const std::size_t frames = s.host.seen("/frame").size();
    std::this_thread::sleep_for(milliseconds(400));
    EXPECT_EQ(s.host.seen("/frame").size(), frames);
}

}  // namespace
