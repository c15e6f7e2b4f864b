#pragma once
// The bridge program itself, run from a copy of the built executable on the real port 8766,
// and a small blocking HTTP client for it.

#include "harness.hpp"

#include <csignal>
#include <stdexcept>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace calvorinth::bridge::testing {

using namespace std::chrono_literals;

class BridgeProcess {
public:
    BridgeProcess(const fs::path& root, std::map<std::string, std::string> env) : output_(root / "stdout.txt") {
        std::vector<std::string> entries;
        for (char** e = environ; *e; ++e) {
            std::string entry = *e;
            std::string name = entry.substr(0, entry.find('='));
            if (name.starts_with("KOVANE_") || name == "PHONE_ADB" || name == "ANDROID_HOME" ||
                name == "ANDROID_SDK_ROOT" || name == "LOCALAPPDATA" || name == "PATH")
                continue;
            entries.push_back(entry);
        }
        env.try_emplace("KOVANE_NO_BROWSER", "1");
        env.try_emplace("PATH", "/nonexistent");
        for (const auto& [name, value] : env) entries.push_back(name + "=" + value);
        std::vector<char*> envp;
        for (auto& entry : entries) envp.push_back(entry.data());
        envp.push_back(nullptr);

        std::string program = (root / "bridge").string();
        const std::string errors = (root / "stderr.txt").string();
        char* argv[] = {program.data(), nullptr};
        // The bridge dies with the test process: a crashed test leaves no bridge on the port
        // for the tests after it.
        const pid_t parent = ::getpid();
        pid_ = ::fork();
        if (pid_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent) ::_exit(127);
            const int out = ::open(output_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            const int err = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            if (out < 0 || err < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) ::_exit(127);
            ::execve(program.c_str(), argv, envp.data());
            ::_exit(127);
        }
        const int spawned = pid_ > 0 ? 0 : errno;
        if (spawned != 0) throw std::runtime_error("the bridge could not be started: " + program);
    }
    ~BridgeProcess() {
        if (pid_ > 0 && !status_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    // Exit status, waiting at most `limit`; nothing if still running.
    std::optional<int> wait(std::chrono::milliseconds limit) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (!status_) {
            int raw = 0;
            if (::waitpid(pid_, &raw, WNOHANG) == pid_) status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
            else if (std::chrono::steady_clock::now() > deadline) break;
            else std::this_thread::sleep_for(10ms);
        }
        return status_;
    }
    void signal(int number) { ::kill(pid_, number); }
    pid_t pid() const { return pid_; }
    std::string output() const {
        std::string text;
        read_file(output_, text);
        return text;
    }
    // What the bridge logged (its standard error).
    std::string errors() const {
        std::string text;
        read_file(output_.parent_path() / "stderr.txt", text);
        return text;
    }

private:
    fs::path output_;
    pid_t pid_ = -1;
    std::optional<int> status_;
};

// A bridge folder with a copy of the built executable.
inline fs::path bridge_folder(const std::string& name, bool with_adb, bool with_server) {
    const char* build = std::getenv("CALVORINTH_BUILD_DIR");
    if (!build) throw std::runtime_error("CALVORINTH_BUILD_DIR is not set");
    fs::path root = fresh_dir(name);
    fs::copy_file(fs::path(build) / "app" / "bridge", root / "bridge");
    write_text(root / "index.html", "<p>__TOKEN__</p>");
    if (with_adb) write_text(root / "platform-tools" / "adb", "#!/bin/sh\necho device\n", true);
    if (with_server) write_text(root / "vendor" / "scrcpy-server-v" CALVORINTH_SCRCPY_VERSION, "server");
    return root;
}

struct HttpResult {
    unsigned status = 0;
    std::string body;
};

inline HttpResult http_call(http::verb method, const std::string& target, const std::string& token = "",
                            const std::string& body = "") {
    try {
        asio::io_context io;
        boost::beast::tcp_stream stream(io);
        stream.connect({asio::ip::make_address("127.0.0.1"), 8766});
        http::request<http::string_body> req{method, target, 11};
        req.set(http::field::host, "127.0.0.1:8766");
        if (!token.empty()) req.set("X-Session", token);
        if (!body.empty()) {
            req.set(http::field::content_type, "application/json");
            req.body() = body;
        }
        req.prepare_payload();
        http::write(stream, req);
        boost::beast::flat_buffer buffer;
        http::response<http::string_body> res;
        http::read(stream, buffer, res);
        return {res.result_int(), res.body()};
    } catch (const std::exception&) {
        return {};
    }
}

// The processes whose parent is `parent`.
inline std::vector<pid_t> children_of(pid_t parent) {
    std::vector<pid_t> children;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::string stat;
        if (!read_file(entry.path() / "stat", stat)) continue;
        const auto close = stat.rfind(')');
        if (close == std::string::npos || close + 4 > stat.size()) continue;
        // After the name: " S PPID ..."
        if (std::atol(stat.c_str() + close + 4) == parent) children.push_back(std::atoi(entry.path().filename().c_str()));
    }
    return children;
}

inline bool process_exists(pid_t pid) { return fs::exists("/proc/" + std::to_string(pid)); }

inline bool wait_healthy(BridgeProcess& bridge) {
    for (int i = 0; i < 500; ++i) {
        if (http_call(http::verb::get, "/api/health").status == 200) return true;
        if (bridge.wait(10ms)) return false;
    }
    return false;
}

}  // namespace calvorinth::bridge::testing
