#include "adbd_services.hpp"

#include "adbd_child.hpp"

#include "common/random.hpp"

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace calvorinth::phonesim::adbd {
namespace {

namespace fs = std::filesystem;

// Sync limits: a data packet, a path, a pushed file.
constexpr std::size_t kSyncDataLimit = 64 * 1024;
constexpr std::size_t kPathLimit = 1024;
constexpr std::uint64_t kPushLimit = 512ull << 20;

// Shell protocol v2 packet ids.
constexpr char kIdStdin = 0, kIdStdout = 1, kIdStderr = 2, kIdExit = 3, kIdCloseStdin = 4;

using adb::put_le32;
using adb::put_le64;
std::uint32_t get_le32(std::string_view s, std::size_t at) {
    return adb::get_le32(reinterpret_cast<const unsigned char*>(s.data() + at));
}

std::string shell_packet(char id, std::string_view data) {
    std::string out(1, id);
    put_le32(out, std::uint32_t(data.size()));
    out += data;
    return out;
}

// `shell:`, `shell,v2,…:` and `exec:`: the simulator's adb runs the command on the phone.
class ProcessStream : public Stream {
public:
    ProcessStream(std::shared_ptr<Transport> t, std::uint32_t local, std::uint32_t remote, std::vector<std::string> argv,
                  bool v2, bool pty)
        : Stream(std::move(t), local, remote), argv_(std::move(argv)), v2_(v2), pty_(pty) {}
    ~ProcessStream() override {
        if (child_.in >= 0) ::close(child_.in);
    }

    void start() override {
        // Without the shell protocol the two streams arrive as one, as from a PTY.
        auto child = spawn(argv_, !v2_ || pty_);
        if (!child) {
            finish();
            return;
        }
        child_ = *child;
        std::thread([self = std::static_pointer_cast<ProcessStream>(shared_from_this())] { self->relay(); }).detach();
    }

protected:
    bool consume(std::string_view data) override {
        if (!v2_) return write_input(data);
        pending_ += data;
        while (pending_.size() >= 5) {
            std::uint32_t length = get_le32(pending_, 1);
            if (length > adb::kMaxPayload) return false;
            if (pending_.size() < 5 + length) break;
            const char id = pending_[0];
            std::string body = pending_.substr(5, length);
            pending_.erase(0, 5 + length);
            if (id == kIdStdin && !write_input(body)) return false;
            if (id == kIdCloseStdin) close_input();
            // A window size change (5) has no effect: the terminal's size is set through stty.
        }
        return true;
    }

    void host_closed() override {
        std::lock_guard lock(child_mutex_);
        if (child_.pid > 0 && !reaped_) ::kill(child_.pid, SIGTERM);
    }

private:
    bool write_input(std::string_view data) {
        std::lock_guard lock(child_mutex_);
        if (child_.in < 0) return true;
        if (!write_all(child_.in, data)) close_input_locked();
        return true;
    }
    void close_input() {
        std::lock_guard lock(child_mutex_);
        close_input_locked();
    }
    void close_input_locked() {
        if (child_.in >= 0) ::close(child_.in);
        child_.in = -1;
    }

    void relay() {
        int fds[2] = {child_.out, child_.err};
        char buffer[16 * 1024];
        const std::size_t room = std::min<std::size_t>(sizeof buffer, transport_->max_payload() - (v2_ ? 5 : 0));
        bool sending = true;
        while (fds[0] >= 0 || fds[1] >= 0) {
            pollfd p[2] = {{fds[0], POLLIN, 0}, {fds[1], POLLIN, 0}};
            if (::poll(p, 2, -1) < 0) {
                if (errno == EINTR) continue;
                break;
            }
            for (int i = 0; i < 2; ++i) {
                if (fds[i] < 0 || !(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                ssize_t n = ::read(fds[i], buffer, room);
                if (n <= 0) {
                    ::close(fds[i]);
                    fds[i] = -1;
                    continue;
                }
                std::string_view data(buffer, std::size_t(n));
                if (sending) sending = v2_ ? send(shell_packet(i == 0 ? kIdStdout : kIdStderr, data)) : send(data);
            }
        }
        int status = 0;
        ::waitpid(child_.pid, &status, 0);
        {
            std::lock_guard lock(child_mutex_);
            reaped_ = true;
        }
        const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        if (sending && v2_) send(shell_packet(kIdExit, std::string(1, char(code & 0xff))));
        finish();
    }

    const std::vector<std::string> argv_;
    const bool v2_, pty_;
    std::string pending_;
    std::mutex child_mutex_;
    Child child_;
    bool reaped_ = false;
};

// `sync:`: stat and send, enough for `adb push`. A pushed file goes to the phone through the
// simulator's own push, so it lands where every other way of reaching the phone sees it.
class SyncStream : public Stream {
public:
    SyncStream(std::shared_ptr<Transport> t, std::uint32_t local, std::uint32_t remote)
        : Stream(std::move(t), local, remote) {}
    ~SyncStream() override { discard(); }
    void start() override {}

protected:
    bool consume(std::string_view data) override {
        pending_ += data;
        for (;;) {
            if (pending_.size() < 8) return true;
            const std::string id = pending_.substr(0, 4);
            const std::uint32_t length = get_le32(pending_, 4);
            if (id == "DATA") {
                if (length > kSyncDataLimit) return false;
            } else if (id != "DONE" && id != "QUIT" && length > kPathLimit) {
                return false;
            }
            // DONE carries the file's time in place of a length.
            const std::size_t body = id == "DONE" || id == "QUIT" ? 0 : length;
            if (pending_.size() < 8 + body) return true;
            const std::string payload = pending_.substr(8, body);
            pending_.erase(0, 8 + body);
            if (!handle(id, payload)) return false;
        }
    }

private:
    bool handle(const std::string& id, const std::string& payload) {
        if (id == "STAT") {
            const bool dir = is_directory(payload);
            std::string reply = "STAT";
            put_le32(reply, dir ? 040771 : 0);
            put_le32(reply, dir ? 4096 : 0);
            put_le32(reply, 0);
            return send(reply);
        }
        if (id == "STA2" || id == "LST2") {
            const bool dir = is_directory(payload);
            std::string reply = id;
            put_le32(reply, dir ? 0 : ENOENT);
            put_le64(reply, 0);   // dev
            put_le64(reply, 0);   // ino
            put_le32(reply, dir ? 040771 : 0);
            put_le32(reply, dir ? 2 : 0);       // nlink
            put_le32(reply, 2000), put_le32(reply, 2000);  // shell's uid and gid
            put_le64(reply, dir ? 4096 : 0);
            put_le64(reply, 0), put_le64(reply, 0), put_le64(reply, 0);
            return send(reply);
        }
        if (id == "SEND") {
            discard();
            const auto comma = payload.rfind(',');
            target_ = payload.substr(0, comma);
            file_ = fs::temp_directory_path() / ("phone-sim-adbd-push-" + secure_hex(8));
            out_.open(file_, std::ios::binary | std::ios::trunc);
            size_ = 0;
            return bool(out_);
        }
        if (id == "DATA") {
            if (!out_.is_open()) return false;
            size_ += payload.size();
            if (size_ > kPushLimit) return fail("file too large");
            out_.write(payload.data(), std::streamsize(payload.size()));
            return bool(out_) || fail("couldn't write file: No space left on device");
        }
        if (id == "DONE") {
            if (!out_.is_open()) return false;
            out_.close();
            std::string output;
            const AdbdOptions& o = transport_->options();
            int status = run_collect({o.adb, "-s", o.serial, "push", file_.string(), target_}, output);
            discard();
            if (status != 0) {
                // The phone's reason from the simulator's "adb: error: failed to copy 'L' to 'R':
                // remote REASON" line; the client names the files itself.
                std::string reason = output.substr(0, output.find('\n'));
                if (auto at = reason.find("': remote "); at != std::string::npos) reason.erase(0, at + 10);
                return fail(reason.empty() ? "couldn't create file" : reason);
            }
            std::string reply = "OKAY";
            put_le32(reply, 0);
            return send(reply);
        }
        if (id == "QUIT") return false;
        return fail("unknown sync request");
    }

    bool fail(const std::string& reason) {
        std::string reply = "FAIL";
        put_le32(reply, std::uint32_t(reason.size()));
        reply += reason;
        send(reply);
        discard();
        return true;
    }

    // The phone's writable folders; the rest of its files are not listed here.
    static bool is_directory(std::string path) {
        while (path.size() > 1 && path.back() == '/') path.pop_back();
        return path == "/" || path == "/data/local/tmp" || path == "/sdcard" || path == "/storage/emulated/0";
    }

    void discard() {
        if (out_.is_open()) out_.close();
        if (!file_.empty()) {
            std::error_code ignored;
            fs::remove(file_, ignored);
            file_.clear();
        }
    }

    std::string pending_;
    std::string target_;
    fs::path file_;
    std::ofstream out_;
    std::uint64_t size_ = 0;
};

// `localabstract:NAME`: a connection to what listens on the phone under that name (a scrcpy
// server), joined through a forward of the simulator's own.
class SocketStream : public Stream {
public:
    SocketStream(std::shared_ptr<Transport> t, std::uint32_t local, std::uint32_t remote, int fd, int forward_port = 0)
        : Stream(std::move(t), local, remote), fd_(fd), forward_port_(forward_port) {}
    ~SocketStream() override {
        ::close(fd_);
        if (forward_port_ > 0) {
            const AdbdOptions& o = transport_->options();
            std::string ignored;
            run_collect({o.adb, "-s", o.serial, "forward", "--remove", "tcp:" + std::to_string(forward_port_)}, ignored);
        }
    }
    void start() override {
        std::thread([self = std::static_pointer_cast<SocketStream>(shared_from_this())] { self->relay(); }).detach();
    }

protected:
    bool consume(std::string_view data) override { return write_all(fd_, data); }
    void host_closed() override { ::shutdown(fd_, SHUT_RDWR); }

private:
    void relay() {
        std::vector<char> buffer(std::min<std::size_t>(transport_->max_payload(), 256 * 1024));
        for (;;) {
            ssize_t n = ::read(fd_, buffer.data(), buffer.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0 || !send(std::string_view(buffer.data(), std::size_t(n)))) break;
        }
        finish();
    }
    const int fd_;
    const int forward_port_;
};

// A connection to what listens on the phone under an abstract name, made through a forward of
// the simulator's own (its port in `forward_port`), which goes again when the stream ends.
int abstract_connection(const AdbdOptions& options, const std::string& name, int& forward_port) {
    std::string output;
    if (run_collect({options.adb, "-s", options.serial, "forward", "tcp:0", "localabstract:" + name}, output) != 0)
        return -1;
    forward_port = std::atoi(output.c_str());
    if (forward_port <= 0 || forward_port > 65535) return -1;
    int fd = connect_loopback(std::uint16_t(forward_port));
    if (fd < 0) {
        run_collect({options.adb, "-s", options.serial, "forward", "--remove", "tcp:" + std::to_string(forward_port)}, output);
    }
    return fd;
}

}  // namespace

std::shared_ptr<Stream> open_service(std::shared_ptr<Transport> transport, std::uint32_t local, std::uint32_t remote,
                                     const std::string& service) {
    const std::string& adb = transport->options().adb;
    const std::string& serial = transport->options().serial;
    if (service.rfind("shell", 0) == 0 && service.find(':') != std::string::npos) {
        // shell[,option…]:COMMAND with the options v2, raw, pty and TERM=….
        const auto colon = service.find(':');
        std::string options = service.substr(5, colon - 5);
        const std::string command = service.substr(colon + 1);
        bool v2 = false, pty = command.empty();
        std::size_t at = 0;
        while (at < options.size()) {
            auto next = options.find(',', at + 1);
            std::string option = options.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1);
            if (option == "v2") v2 = true;
            if (option == "pty") pty = true;
            if (option == "raw") pty = false;
            at = next == std::string::npos ? options.size() : next;
        }
        std::vector<std::string> argv{adb, "-s", serial, "shell"};
        if (pty) argv.push_back("-tt");
        if (!command.empty()) argv.push_back(command);
        return std::make_shared<ProcessStream>(std::move(transport), local, remote, argv, v2, pty);
    }
    if (service.rfind("exec:", 0) == 0) {
        auto words = shell_words(std::string_view(service).substr(5));
        if (words.size() >= 3 && words[0] == "cmd" && words[1] == "package" && words[2].rfind("install", 0) == 0)
            return install_stream(std::move(transport), local, remote, std::move(words));
        return std::make_shared<ProcessStream>(std::move(transport), local, remote,
                                               std::vector<std::string>{adb, "-s", serial, "shell", service.substr(5)},
                                               false, false);
    }
    if (service == "sync:") return std::make_shared<SyncStream>(std::move(transport), local, remote);
    if (service.rfind("localabstract:", 0) == 0) {
        int forward_port = 0;
        const int fd = abstract_connection(transport->options(), service.substr(14), forward_port);
        if (fd >= 0) return std::make_shared<SocketStream>(std::move(transport), local, remote, fd, forward_port);
    }
    return nullptr;
}

std::shared_ptr<Stream> host_connection(std::shared_ptr<Transport> transport, std::uint32_t local, int fd) {
    return std::make_shared<SocketStream>(std::move(transport), local, 0, fd);
}

}  // namespace calvorinth::phonesim::adbd
