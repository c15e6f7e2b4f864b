// Soak: the bridge program against the simulated phone for a given time, five windows open,
// with faults at random (phone streams that break, slow phone commands, pages that stop
// reading, leave and come back, sessions closed and opened again). At the end it checks
// that nothing grew or was left behind and prints the figures. Usage: bridge_soak MINUTES
#include "../tests/program_harness.hpp"
#include "../tests/session_harness.hpp"

#include <cstdio>
#include <random>

using namespace calvorinth;
using namespace calvorinth::bridge;
using namespace calvorinth::bridge::testing;

namespace {

std::size_t open_fds(pid_t pid) {
    std::error_code ec;
    std::size_t count = 0;
    for (auto it = fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec); !ec && it != fs::directory_iterator();
         it.increment(ec))
        ++count;
    return count;
}

long rss_kib(pid_t pid) {
    std::string status;
    read_file("/proc/" + std::to_string(pid) + "/status", status);
    const auto at = status.find("VmRSS:");
    return at == std::string::npos ? -1 : std::atol(status.c_str() + at + 6);
}

// Processes started from the simulated phone's adb other than its daemon: adb clients still
// running, and the servers' shells.
std::size_t phone_processes(const fs::path& adb) {
    std::size_t count = 0;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::string cmdline;
        if (!read_file(entry.path() / "cmdline", cmdline) || cmdline.empty()) continue;
        if (!cmdline.starts_with(adb.string() + '\0')) continue;
        if (cmdline.find(std::string("fork-server") + '\0') != std::string::npos) continue;
        ++count;
    }
    return count;
}

class Soak {
public:
    Soak() : bench_("soak"), random_(std::random_device{}()) {}

    bool start() {
        if (!bench_.phone.available()) {
            std::printf("the simulated phone is not built\n");
            return false;
        }
        if (!wait_healthy(bench_.process)) {
            std::printf("the bridge did not start:\n%s\n", bench_.process.errors().c_str());
            return false;
        }
        const std::string page = http_call(http::verb::get, "/").body;
        token_ = page.substr(3, page.size() - 7);
        if (call(http::verb::post, "/api/connect", std::string(R"({"endpoint": ")") + kPhone + "\"}").status != 200 ||
            call(http::verb::get, "/api/apps").status != 200) {
            std::printf("the phone did not connect\n");
            return false;
        }
        return true;
    }

    void run(std::chrono::seconds duration) {
        const pid_t pid = bench_.process.pid();
        const std::size_t fds_idle = open_fds(pid);
        const long rss_idle = rss_kib(pid);
        for (auto& window : windows_) open(window);
        serve_for(5s);
        const std::size_t fds_start = open_fds(pid);
        const long rss_start = rss_kib(pid);

        const auto end = std::chrono::steady_clock::now() + duration;
        auto next_fault = std::chrono::steady_clock::now() + 2s;
        auto next_report = std::chrono::steady_clock::now() + 60s;
        while (std::chrono::steady_clock::now() < end && bench_.process.wait(0ms) == std::nullopt) {
            serve_for(200ms);
            if (std::chrono::steady_clock::now() >= next_fault) {
                inject();
                next_fault = std::chrono::steady_clock::now() + std::chrono::milliseconds(pick(300, 3000));
            }
            if (std::chrono::steady_clock::now() >= next_report) {
                std::printf("  %s: fds %zu, RSS %ld KiB, sessions opened %d, ended by faults %d, resumed %d\n",
                            elapsed().c_str(), open_fds(pid), rss_kib(pid), opened_, ended_, resumed_);
                std::fflush(stdout);
                next_report += 60s;
            }
        }
        const bool alive = bench_.process.wait(0ms) == std::nullopt;
        bench_.phone.ctl("fault clear");

        // Every window closes its session; the bridge must come back to where it started.
        for (auto& window : windows_) close(window);
        const bool sessions_gone = eventually([&] { return session_count() == std::optional<std::size_t>(0); }, 30000ms);
        const bool forwards_gone = eventually([&] { return bench_.phone.forwards() == 0; }, 10000ms);
        eventually([&] { return open_fds(pid) <= fds_idle; }, 10000ms);
        const std::size_t fds_end = open_fds(pid);
        const long rss_end = rss_kib(pid);
        const bool processes_gone = eventually([&] { return phone_processes(bench_.phone.adb()) == 0; }, 10000ms);
        const std::string listed = run_command("'" + bench_.phone.adb().string() + "' forward --list 2>&1");

        bench_.process.signal(SIGINT);
        const auto status = bench_.process.wait(30s);

        std::printf("soak: %s, 5 windows\n", elapsed().c_str());
        std::printf("  sessions opened %d, ended by faults %d, resumed after a page left %d, faults injected %d\n",
                    opened_, ended_, resumed_, faults_);
        std::printf("  bridge open fds: before any session %zu, with 5 sessions at the start %zu, at the end "
                    "with all closed %zu\n", fds_idle, fds_start, fds_end);
        std::printf("  bridge RSS: before any session %ld KiB, with 5 sessions at the start %ld KiB, at the end "
                    "with all closed %ld KiB\n", rss_idle, rss_start, rss_end);
        std::printf("  sessions left: %s\n", sessions_gone ? "0" : "some");
        std::printf("  simulated-phone processes left: %zu\n", phone_processes(bench_.phone.adb()));
        std::printf("  adb forward --list: %s\n", listed.empty() ? "(empty)" : listed.c_str());
        std::printf("  bridge exit status: %s\n", status ? std::to_string(*status).c_str() : "still running");
        ok_ = alive && sessions_gone && forwards_gone && processes_gone && listed.empty() && status == 0 &&
              fds_end <= fds_idle + 2;
    }

    bool ok() const { return ok_; }

private:
    struct Window {
        std::string id;
        std::string package;
        std::unique_ptr<WsClient> ws;
        bool reading = true;                                     // acknowledges what it gets
        std::optional<std::chrono::steady_clock::time_point> back_at;  // left; comes back then
    };

    HttpResult call(http::verb method, const std::string& path, const std::string& body = "") {
        return http_call(method, path, token_, body);
    }
    std::optional<std::size_t> session_count() {
        json::value state;
        HttpResult reply = call(http::verb::get, "/api/state");
        if (reply.status != 200 || parse_json(reply.body, state)) return std::nullopt;
        return state.as_object().at("sessions").to_number<std::size_t>();
    }
    int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random_); }
    std::string elapsed() const {
        const auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started_).count();
        return std::to_string(s / 60) + " min " + std::to_string(s % 60) + " s";
    }

    void open(Window& window) {
        window.package = kFivePackages[&window - windows_];
        window.ws.reset();
        window.back_at.reset();
        window.reading = true;
        HttpResult reply = call(http::verb::post, "/api/sessions",
                                R"({"package":")" + window.package + R"(","audio":)" + (pick(0, 1) ? "true" : "false") + "}");
        json::value parsed;
        if (reply.status != 200 || parse_json(reply.body, parsed)) {
            window.id.clear();
            return;
        }
        window.id = std::string(parsed.as_object().at("id").as_string());
        attach(window);
        ++opened_;
    }
    void attach(Window& window) {
        window.ws = std::make_unique<WsClient>(8766, "/ws/" + window.id + "?token=" + token_);
        window.back_at.reset();
    }
    // Sends to the window's socket; a socket the bridge has closed ends the window's link.
    void send(Window& window, const json::object& message) {
        try {
            window.ws->send(message);
        } catch (const boost::system::system_error&) {
            window.ws.reset();
            window.id.clear();
            ++ended_;
        }
    }

    void close(Window& window) {
        if (!window.id.empty()) call(http::verb::post, "/api/sessions/" + window.id + "/stop", "{}");
        window.ws.reset();
        window.id.clear();
    }

    // Reads what the bridge sends to every window for about `time`.
    void serve_for(std::chrono::milliseconds time) {
        const auto end = std::chrono::steady_clock::now() + time;
        while (std::chrono::steady_clock::now() < end) {
            for (auto& window : windows_) {
                if (window.back_at && std::chrono::steady_clock::now() >= *window.back_at) {
                    attach(window);
                    ++resumed_;
                }
                if (!window.ws) {
                    if (window.id.empty()) open(window);
                    continue;
                }
                if (!window.reading) continue;
                for (int i = 0; i < 8; ++i) {
                    auto message = window.ws->next(2ms);
                    if (!message) break;
                    if (message->binary) send(window, json::object{{"type", message->kind() == 1 ? "ack" : "audioAck"}, {"count", 1}});
                    if (!window.ws) break;
                }
                if (!window.ws) continue;
                if (window.ws->ended() || !window.ws->upgraded()) {
                    // The session ended (a fault) or is gone: the window opens a new one.
                    ++ended_;
                    window.ws.reset();
                    window.id.clear();
                }
            }
        }
    }

    void inject() {
        ++faults_;
        Window& window = windows_[pick(0, 4)];
        switch (pick(0, 6)) {
            case 0:  // the page leaves and comes back within the 30 s
                if (window.ws) {
                    window.ws->close();
                    window.ws.reset();
                    window.back_at = std::chrono::steady_clock::now() + std::chrono::milliseconds(pick(100, 5000));
                }
                break;
            case 1:  // the page stops reading for a while, then goes on
                window.reading = !window.reading;
                break;
            case 2:  // the window is closed and opened again
                close(window);
                open(window);
                break;
            case 3:  // the next servers drop their sockets after a few packets
                bench_.phone.ctl("fault stream-break " + std::to_string(pick(5, 120)));
                break;
            case 4:  // phone commands become slow
                bench_.phone.ctl("fault command shell delay=" + std::to_string(pick(50, 1500)) + " times=" +
                                 std::to_string(pick(1, 5)));
                break;
            case 5:  // a resize from the page
                if (window.ws) {
                    send(window, json::object{{"type", "resize"}, {"width", pick(320, 1920)}, {"height", pick(320, 1080)}});
                }
                break;
            default:
                bench_.phone.ctl("fault clear");
                break;
        }
    }

    struct Bench {
        explicit Bench(const std::string& name)
            : phone(name), root(bridge_folder(name, false, true)), process(root, {{"PHONE_ADB", phone.adb().string()}}) {}
        ~Bench() { fs::remove_all(root); }
        PhoneSim phone;
        fs::path root;
        BridgeProcess process;
    } bench_;
    std::mt19937 random_;
    std::string token_;
    Window windows_[5];
    std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
    int opened_ = 0, ended_ = 0, resumed_ = 0, faults_ = 0;
    bool ok_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    const double minutes = argc > 1 ? std::atof(argv[1]) : 5;
    if (minutes <= 0) {
        std::fprintf(stderr, "usage: bridge_soak MINUTES\n");
        return 2;
    }
    Soak soak;
    if (!soak.start()) return 1;
    soak.run(std::chrono::seconds(static_cast<long>(minutes * 60)));
    std::printf("soak: %s\n", soak.ok() ? "nothing left behind" : "FAILED");
    return soak.ok() ? 0 : 1;
}
