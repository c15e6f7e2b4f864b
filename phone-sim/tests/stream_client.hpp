#pragma once
// A client of the scrcpy-compatible server that connects the way the bridge does: the forward,
// the first socket proven by its zero byte, then audio and control; records read as they come.

#include "sim_fixture.hpp"

#include <chrono>
#include <sys/time.h>
#include <thread>

namespace phonesim_test {

constexpr std::uint64_t kConfig = 1ull << 62, kKey = 1ull << 61;

struct Record {
    bool session = false;
    bool client_resized = false;
    int width = 0, height = 0;
    std::uint64_t pts_flags = 0;
    std::string payload;
    bool config() const { return !session && (pts_flags & kConfig); }
    bool key() const { return !session && (pts_flags & kKey); }
};

inline std::uint32_t be32(const unsigned char* p) { return std::uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }

inline std::vector<std::string> app_options(const std::string& scid, const std::string& size, bool audio,
                                     const std::string& codec = "opus", bool decorations = false) {
    return {"CLASSPATH=/data/local/tmp/lumbrook-" CALVORINTH_SCRCPY_VERSION ".jar", "app_process", "/", "com.genymobile.scrcpy.Server", CALVORINTH_SCRCPY_VERSION,
            "scid=" + scid, "log_level=info", "tunnel_forward=true", "video_codec=h264", "video_bit_rate=4000000",
            "max_fps=30", std::string("audio=") + (audio ? "true" : "false"), "audio_codec=" + codec,
            "audio_bit_rate=128000", "control=true", "clipboard_autosync=false", "cleanup=false", "keep_active=true",
            "new_display=" + size, "flex_display=true",
            std::string("vd_system_decorations=") + (decorations ? "true" : "false"), "vd_destroy_content=true",
            "power_on=false"};
}

// One client of one server, connected the way the bridge connects.
class Client {
public:
    Client(Sim& sim, const std::string& serial, const std::string& scid, std::vector<std::string> options, bool audio)
        : sim_(sim), audio_(audio) {
        Result f = sim.adb({"-s", serial, "forward", "tcp:0", "localabstract:scrcpy_" + scid});
        EXPECT_EQ(f.status, 0) << f.err;
        port_ = std::atoi(f.out.c_str());
        log_ = sim.path("server-" + scid + ".log");
        std::vector<std::string> args = {"-s", serial, "shell"};
        args.insert(args.end(), options.begin(), options.end());
        server_ = sim.spawn(args, log_);
    }
    ~Client() {
        for (int fd : {video, audio, control})
            if (fd >= 0) ::close(fd);
        if (server_ > 0) {
            ::kill(server_, SIGKILL);
            ::waitpid(server_, nullptr, 0);
        }
    }

    bool open() {
        video = connect_with_byte();
        if (video < 0) return false;
        if (audio_) audio = timed(connect_port(port_));
        control = timed(connect_port(port_));
        return (audio_ ? audio >= 0 : true) && control >= 0;
    }

    std::string device_name() {
        char name[64];
        EXPECT_TRUE(read_exactly(video, name, 64));
        return std::string(name, strnlen(name, 64));
    }
    std::string codec(int fd) {
        char id[4];
        EXPECT_TRUE(read_exactly(fd, id, 4));
        return std::string(id, 4);
    }
    Record next(int fd) {
        unsigned char h[12];
        Record r;
        if (!read_exactly(fd, h, 12)) {
            ADD_FAILURE() << "stream ended";
            return r;
        }
        if (h[0] & 0x80) {
            r.session = true;
            r.client_resized = h[3] & 1;
            r.width = static_cast<int>(be32(h + 4));
            r.height = static_cast<int>(be32(h + 8));
            return r;
        }
        r.pts_flags = std::uint64_t(be32(h)) << 32 | be32(h + 4);
        r.payload.resize(be32(h + 8));
        EXPECT_TRUE(read_exactly(fd, r.payload.data(), r.payload.size()));
        return r;
    }
    void send(const std::string& bytes) { ASSERT_EQ(::write(control, bytes.data(), bytes.size()), ssize_t(bytes.size())); }
    std::string log() {
        std::ifstream in(log_);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // The server's log travels through the adb process, after the sockets' data: wait for a line.
    std::string wait_log(const std::string& needle) {
        std::string text;
        for (int i = 0; i < 250; ++i) {
            text = log();
            if (text.find(needle) != std::string::npos) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return text;
    }
    int wait_exit() {
        int status = 0;
        ::waitpid(server_, &status, 0);
        server_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    void kill_adb() {
        ::kill(server_, SIGKILL);
        wait_exit();
    }

    int port() const { return port_; }

    int video = -1, audio = -1, control = -1;

private:
    static int timed(int fd) {
        if (fd >= 0) {
            timeval tv{10, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        }
        return fd;
    }
    // The first socket proves the server is there with one zero byte; until then adb closes it.
    int connect_with_byte() {
        for (int attempt = 0; attempt < 60; ++attempt) {
            int fd = connect_port(port_);
            if (fd >= 0) {
                timeval tv{1, 0};
                ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
                char byte = 1;
                if (::read(fd, &byte, 1) == 1) {
                    EXPECT_EQ(byte, 0);
                    return timed(fd);
                }
                ::close(fd);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
        }
        return -1;
    }

    Sim& sim_;
    bool audio_;
    int port_ = 0;
    pid_t server_ = -1;
    std::string log_;
};

// The scrcpy server component on the phone, as the bridge pushes it.
inline void push_server(Sim& sim, const std::string& serial) {
    std::ofstream(sim.path("server.jar")) << "server";
    ASSERT_EQ(sim.adb({"-s", serial, "push", sim.path("server.jar"), "/data/local/tmp/lumbrook-" CALVORINTH_SCRCPY_VERSION ".jar"}).status, 0);
}

inline std::string bytes(std::initializer_list<int> list) {
    std::string s;
    for (int b : list) s.push_back(static_cast<char>(b));
    return s;
}
inline std::string start_app(const std::string& package) { return bytes({16, static_cast<int>(package.size())}) + package; }
inline std::string key(int action, int code) { return bytes({0, action, 0, 0, 0, code, 0, 0, 0, 0, 0, 0, 0, 0}); }
inline std::string resize(int w, int h) { return bytes({21, w >> 8, w & 0xff, h >> 8, h & 0xff}); }

}  // namespace phonesim_test
