#pragma once
// Runs the simulator's real `adb` and `phone-sim-ctl` as child processes, each test with its own
// state folder (and so its own daemon), and talks to forwarded ports on 127.0.0.1.

#include <boost/json.hpp>

#include <gtest/gtest.h>
#include <zlib.h>

#include <arpa/inet.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace phonesim_test {

inline const std::string kPhone = "192.168.1.65:45173";
inline const std::string kOldPhone = "192.168.1.70:40001";

// Two wireless phones (one on Android 11 without audio), one USB phone, a few apps.
inline const char* const kScenario = R"({
  "phones": [
    {"address": "192.168.1.65:45173", "model": "Test Phone 7", "manufacturer": "Calvorinth", "brand": "phonesim",
     "device": "testdev", "product": "testprod", "android": "14", "sdk": 34, "guid": "adb-TEST0001-Ab1Cd2",
     "screen": {"width": 1080, "height": 2400, "density": 440},
     "battery": {"level": 50, "scale": 200, "status": 5},
     "pairing": {"address": "192.168.1.65:37099", "code": "123456", "advertise": true}},
    {"address": "192.168.1.70:40001", "model": "Old Phone", "android": "11", "sdk": 30, "guid": "adb-OLD0002-Xy9Zw8",
     "audio": "disabled", "connected": true, "battery": {"level": 15, "status": 3},
     "apps": [{"label": "Notes", "package": "org.example.notes", "color": "#ffb300"}]},
    {"address": "R58N12ABCDE", "transport": "usb", "devpath": "usb:1-1", "model": "Cable Phone", "state": "unauthorized"}
  ],
  "apps": [
    {"label": "Calendar", "package": "com.phonesim.calendar", "color": "#1a73e8", "system": true},
    {"label": "Maps", "package": "org.example.maps", "color": "#34a853"},
    {"label": "A Very Long Application Name Indeed", "package": "org.example.longname", "color": "#e91e63"},
    {"label": "Iconless", "package": "org.example.iconless", "icon": false, "splits": ["split_config.en.apk"]}
  ],
  "idle_fps": 10
})";

struct Result {
    int status = -1;
    std::string out, err;
};

class Sim {
public:
    explicit Sim(const std::string& scenario = kScenario) {
        char pattern[] = "/tmp/phone-sim-test-XXXXXX";
        home_ = ::mkdtemp(pattern);
        config_ = home_ + "/scenario.json";
        std::ofstream(config_) << scenario;
        env_ = {"PHONE_SIM_HOME=" + home_, "PHONE_SIM_CONFIG=" + config_, "PHONE_SIM_IDLE_SECONDS=120",
                "PATH=/usr/bin:/bin"};
    }
    ~Sim() {
        run(PHONE_SIM_ADB, {"kill-server"});
        std::filesystem::remove_all(home_);
    }

    const std::string& home() const { return home_; }
    std::string path(const std::string& name) const { return home_ + "/" + name; }

    Result adb(const std::vector<std::string>& args, const std::string& input = "") {
        return run(PHONE_SIM_ADB, args, input);
    }
    Result ctl(const std::vector<std::string>& args) { return run(PHONE_SIM_CTL, args); }
    boost::json::object dump() {
        Result r = ctl({"dump"});
        EXPECT_EQ(r.status, 0) << r.err;
        return boost::json::parse(r.out).as_object();
    }
    boost::json::object phone_dump(const std::string& serial) {
        boost::json::object all = dump();
        for (auto& p : all["phones"].as_array())
            if (p.as_object()["serial"].as_string() == serial) return p.as_object();
        ADD_FAILURE() << "no phone " << serial;
        return {};
    }
    void connect(const std::string& serial = kPhone) {
        Result r = adb({"connect", serial});
        ASSERT_EQ(r.out, "connected to " + serial + "\n");
    }

    // Starts adb with standard output and error into `log_file`; standard input from /dev/null.
    pid_t spawn(const std::vector<std::string>& args, const std::string& log_file) {
        pid_t pid = ::fork();
        if (pid == 0) {
            int null = ::open("/dev/null", O_RDONLY);
            int log = ::open(log_file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            ::dup2(null, 0);
            ::dup2(log, 1);
            ::dup2(log, 2);
            exec(PHONE_SIM_ADB, args);
        }
        return pid;
    }

    // Starts adb with pipes for standard input and output (error merged into output).
    pid_t spawn_piped(const std::vector<std::string>& args, int& to_child, int& from_child) {
        int in[2], out[2];
        EXPECT_EQ(::pipe(in), 0);
        EXPECT_EQ(::pipe(out), 0);
        pid_t pid = ::fork();
        if (pid == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            ::dup2(out[1], 2);
            ::close(in[1]);
            ::close(out[0]);
            exec(PHONE_SIM_ADB, args);
        }
        ::close(in[0]);
        ::close(out[1]);
        to_child = in[1];
        from_child = out[0];
        return pid;
    }

    Result run(const char* program, const std::vector<std::string>& args, const std::string& input = "") {
        int in[2], out[2], err[2];
        if (::pipe(in) || ::pipe(out) || ::pipe(err)) return {};
        pid_t pid = ::fork();
        if (pid == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            ::dup2(err[1], 2);
            for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) ::close(fd);
            exec(program, args);
        }
        ::close(in[0]);
        ::close(out[1]);
        ::close(err[1]);
        if (!input.empty()) (void)!::write(in[1], input.data(), input.size());
        ::close(in[1]);
        Result r;
        pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
        int open = 2;
        while (open > 0) {
            ::poll(fds, 2, -1);
            for (int i = 0; i < 2; ++i) {
                if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
                char buffer[65536];
                ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
                if (n <= 0) {
                    ::close(fds[i].fd);
                    fds[i].fd = -1;
                    --open;
                } else {
                    (i == 0 ? r.out : r.err).append(buffer, static_cast<std::size_t>(n));
                }
            }
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        // The first command starts the daemon, which adb announces on standard error.
        std::string kept;
        std::size_t at = 0;
        while (at < r.err.size()) {
            std::size_t end = r.err.find('\n', at);
            end = end == std::string::npos ? r.err.size() : end + 1;
            if (r.err.compare(at, 9, "* daemon ") != 0) kept += r.err.substr(at, end - at);
            at = end;
        }
        r.err = kept;
        return r;
    }

private:
    [[noreturn]] void exec(const char* program, const std::vector<std::string>& args) {
        std::vector<char*> argv{const_cast<char*>(program)};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (auto& e : env_) envp.push_back(e.data());
        envp.push_back(nullptr);
        ::execve(program, argv.data(), envp.data());
        ::_exit(127);
    }

    std::string home_, config_;
    std::vector<std::string> env_;
};

inline int connect_port(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

inline bool read_exactly(int fd, void* data, std::size_t n) {
    char* p = static_cast<char*>(data);
    while (n > 0) {
        ssize_t got = ::read(fd, p, n);
        if (got <= 0) return false;
        p += got;
        n -= static_cast<std::size_t>(got);
    }
    return true;
}

inline std::string read_available(int fd, int wait_ms) {
    std::string out;
    pollfd p{fd, POLLIN, 0};
    while (::poll(&p, 1, wait_ms) > 0) {
        char buffer[65536];
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
        wait_ms = 50;
    }
    return out;
}

// Reads until `needle` shows up (or the stream ends / nothing comes for 10 s).
inline std::string read_until(int fd, const std::string& needle, std::string& seen) {
    pollfd p{fd, POLLIN, 0};
    while (seen.find(needle) == std::string::npos) {
        if (::poll(&p, 1, 10000) <= 0) break;
        char buffer[65536];
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        seen.append(buffer, static_cast<std::size_t>(n));
    }
    return seen;
}

// A minimal APK: a stored ZIP holding a text AndroidManifest.xml.
inline std::string write_apk(const std::string& path, const std::string& manifest, const std::string& entry = "AndroidManifest.xml") {
    auto u16 = [](std::string& s, unsigned v) { s.push_back(char(v & 0xff)); s.push_back(char(v >> 8 & 0xff)); };
    auto u32 = [&](std::string& s, unsigned v) { u16(s, v & 0xffff); u16(s, v >> 16); };
    unsigned crc = static_cast<unsigned>(crc32(0, reinterpret_cast<const Bytef*>(manifest.data()), static_cast<uInt>(manifest.size())));
    std::string zip, central;
    u32(zip, 0x04034b50); u16(zip, 20); u16(zip, 0); u16(zip, 0); u16(zip, 0); u16(zip, 0);
    u32(zip, crc); u32(zip, static_cast<unsigned>(manifest.size())); u32(zip, static_cast<unsigned>(manifest.size()));
    u16(zip, static_cast<unsigned>(entry.size())); u16(zip, 0); zip += entry; zip += manifest;
    u32(central, 0x02014b50); u16(central, 20); u16(central, 20); u16(central, 0); u16(central, 0); u16(central, 0);
    u16(central, 0); u32(central, crc); u32(central, static_cast<unsigned>(manifest.size()));
    u32(central, static_cast<unsigned>(manifest.size())); u16(central, static_cast<unsigned>(entry.size()));
    u16(central, 0); u16(central, 0); u16(central, 0); u16(central, 0); u32(central, 0); u32(central, 0);
    central += entry;
    std::string eocd;
    u32(eocd, 0x06054b50); u16(eocd, 0); u16(eocd, 0); u16(eocd, 1); u16(eocd, 1);
    u32(eocd, static_cast<unsigned>(central.size())); u32(eocd, static_cast<unsigned>(zip.size())); u16(eocd, 0);
    std::ofstream(path, std::ios::binary) << zip << central << eocd;
    return path;
}

inline std::string manifest(const std::string& package) {
    return "<?xml version=\"1.0\"?>\n<manifest xmlns:android=\"http://schemas.android.com/apk/res/android\" package=\"" +
           package + "\"><application android:label=\"Mirror\"/></manifest>";
}

}  // namespace phonesim_test
