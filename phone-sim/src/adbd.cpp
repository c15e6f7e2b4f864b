#include "adbd.hpp"

#include "adb_packet.hpp"
#include "host_commands.hpp"
#include "net.hpp"
#include "phone_tools.hpp"

#include "common/random.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

extern char** environ;

namespace calvorinth::phonesim {
namespace {

namespace fs = std::filesystem;
using adb::Message;

// PHONE_SIM_ADBD_TRACE=1: every message sent and received, on standard error.
bool tracing() {
    static const bool on = std::getenv("PHONE_SIM_ADBD_TRACE") != nullptr;
    return on;
}

// What the device announces: the shell protocol, `cmd` for installs, version 2 of stat.
constexpr const char* kFeatures = "shell_v2,cmd,stat_v2";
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

// A child process with pipes: the simulator's adb running one command.
struct Child {
    pid_t pid = -1;
    int in = -1, out = -1, err = -1;  // err is -1 when merged into out
};

std::optional<Child> spawn(const std::vector<std::string>& argv, bool merge_stderr) {
    int in[2], out[2], err[2] = {-1, -1};
    if (::pipe2(in, O_CLOEXEC) != 0) return std::nullopt;
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]), ::close(in[1]);
        return std::nullopt;
    }
    if (!merge_stderr && ::pipe2(err, O_CLOEXEC) != 0) {
        ::close(in[0]), ::close(in[1]), ::close(out[0]), ::close(out[1]);
        return std::nullopt;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, merge_stderr ? out[1] : err[1], 2);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    int failed = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    if (!merge_stderr) ::close(err[1]);
    if (failed != 0) {
        ::close(in[1]), ::close(out[0]);
        if (!merge_stderr) ::close(err[0]);
        return std::nullopt;
    }
    return Child{pid, in[1], out[0], merge_stderr ? -1 : err[0]};
}

// Runs a command to its end and collects (up to 64 KiB of) its standard output, with its
// standard error joined to it or, given `error`, apart. Returns its exit status, -1 when it
// could not be started.
int run_collect(const std::vector<std::string>& argv, std::string& output, std::string* error = nullptr) {
    auto child = spawn(argv, error == nullptr);
    if (!child) return -1;
    ::close(child->in);
    int fds[2] = {child->out, child->err};
    std::string* into[2] = {&output, error};
    char buffer[4096];
    while (fds[0] >= 0 || fds[1] >= 0) {
        pollfd p[2] = {{fds[0], POLLIN, 0}, {fds[1], POLLIN, 0}};
        if (::poll(p, 2, -1) < 0 && errno != EINTR) break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i] < 0 || !(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const ssize_t n = ::read(fds[i], buffer, sizeof buffer);
            if (n <= 0) {
                ::close(fds[i]);
                fds[i] = -1;
            } else if (into[i]->size() < 64 * 1024) {
                into[i]->append(buffer, std::size_t(n));
            }
        }
    }
    for (int fd : fds) {
        if (fd >= 0) ::close(fd);
    }
    int status = 0;
    ::waitpid(child->pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 255;
}

class Transport;

// One stream opened by the host. Host data is queued and consumed on the stream's own thread,
// which then acknowledges it, so the transport's reader never blocks on a slow consumer.
class Stream : public std::enable_shared_from_this<Stream> {
public:
    // `remote` 0: a stream the device opens, connected once the host acknowledges it.
    Stream(std::shared_ptr<Transport> transport, std::uint32_t local, std::uint32_t remote)
        : transport_(std::move(transport)), local_(local), remote_(remote) {}
    virtual ~Stream() = default;

    std::uint32_t local() const { return local_; }
    virtual void start() = 0;
    void deliver(std::string data);
    void okay(std::uint32_t remote);
    void closed_by_host();

protected:
    // Host data, on the stream's thread; false ends the stream.
    virtual bool consume(std::string_view data) = 0;
    virtual void host_closed() {}
    // Sends device data in payloads the host accepts, each after the previous was acknowledged.
    bool send(std::string_view data);
    void finish();
    std::uint32_t remote() {
        std::lock_guard lock(mutex_);
        return remote_;
    }

    std::shared_ptr<Transport> transport_;

private:
    void pump();

    const std::uint32_t local_;
    std::uint32_t remote_;  // under mutex_
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::string> inbox_;
    bool pumping_ = false;
    bool close_after_pump_ = false;  // the host closed while its data was still being consumed
    bool host_gone_ = false;
    bool ready_ = true;  // no write waiting for its acknowledgement
    bool closed_ = false;
    bool finished_ = false;
};

class Transport : public std::enable_shared_from_this<Transport> {
public:
    Transport(int fd, const AdbdOptions& options) : fd_(fd), options_(options) {}
    ~Transport() { ::close(fd_); }

    void run();
    // The phone left the network: the connection breaks as a dropped Wi-Fi link would.
    void drop() { ::shutdown(fd_, SHUT_RDWR); }
    bool send(const Message& message) {
        std::lock_guard lock(write_mutex_);
        if (tracing()) {
            std::fprintf(stderr, "adbd: sent %.4s %u %u (%zu bytes)\n", reinterpret_cast<const char*>(&message.command),
                         message.arg0, message.arg1, message.payload.size());
        }
        return write_all(fd_, adb::encode(message));
    }
    std::uint32_t max_payload() const { return max_payload_; }
    const AdbdOptions& options() const { return options_; }
    // A connection the device opens to `destination` on the host ("tcp:PORT").
    void open_to_host(int fd, const std::string& destination);
    void forget(std::uint32_t local) {
        std::lock_guard lock(streams_mutex_);
        streams_.erase(local);
    }

private:
    bool read_message(adb::Header& header, std::string& payload);
    void open_stream(std::uint32_t remote, std::string service);
    std::string reverse(const std::string& request);
    void remove_reverse(const std::string& device_spec);
    std::shared_ptr<Stream> find(std::uint32_t local) {
        std::lock_guard lock(streams_mutex_);
        auto it = streams_.find(local);
        return it == streams_.end() ? nullptr : it->second;
    }

    const int fd_;
    const AdbdOptions& options_;
    std::mutex write_mutex_;
    std::mutex streams_mutex_;
    std::map<std::uint32_t, std::shared_ptr<Stream>> streams_;
    std::atomic<std::uint32_t> next_local_{1};
    // Reverse tunnels of this connection: the phone's side (tcp:PORT) is the simulator's, joined
    // to a listener of this daemon whose connections travel to the host through the transport.
    struct Reverse {
        std::string host_spec;
        int listener = -1;
        std::shared_ptr<bool> open;  // under opening_mutex_
    };
    std::mutex reverses_mutex_;
    // A reverse connection's OPEN and the removal of its tunnel never cross: once the host has
    // been told the tunnel is gone, no connection of it is opened to the host.
    std::mutex opening_mutex_;
    std::map<std::string, Reverse> reverses_;
    std::uint32_t version_ = adb::kVersionMin;
    std::uint32_t max_payload_ = 4096;
    bool online_ = false;
};

void Stream::deliver(std::string data) {
    std::lock_guard lock(mutex_);
    if (closed_ || close_after_pump_) return;
    inbox_.push_back(std::move(data));
    if (pumping_) return;
    pumping_ = true;
    std::thread([self = shared_from_this()] { self->pump(); }).detach();
}

void Stream::pump() {
    for (;;) {
        std::string data;
        bool closing = false;
        {
            std::lock_guard lock(mutex_);
            if (inbox_.empty() || closed_) {
                pumping_ = false;
                if (!close_after_pump_) return;
                close_after_pump_ = false;
                closed_ = true;
                closing = true;
            } else {
                data = std::move(inbox_.front());
                inbox_.pop_front();
            }
        }
        if (closing) {
            host_closed();
            return;
        }
        if (!consume(data)) {
            finish();
            return;
        }
        bool acknowledge;
        {
            std::lock_guard lock(mutex_);
            acknowledge = !host_gone_;
        }
        if (acknowledge) transport_->send(Message{adb::kOkay, local_, remote(), {}});
    }
}

void Stream::okay(std::uint32_t remote) {
    bool opened = false;
    {
        std::lock_guard lock(mutex_);
        if (remote_ == 0) {
            remote_ = remote;
            opened = true;
        }
        ready_ = true;
        changed_.notify_all();
    }
    if (opened) start();
}

void Stream::closed_by_host() {
    {
        std::lock_guard lock(mutex_);
        finished_ = true;  // the host has closed its end: nothing to answer
        host_gone_ = true;
        changed_.notify_all();
        // Data the host sent before closing is still written out first.
        if (pumping_) {
            close_after_pump_ = true;
            return;
        }
        closed_ = true;
    }
    host_closed();
}

bool Stream::send(std::string_view data) {
    const std::size_t piece = transport_->max_payload();
    while (!data.empty()) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return ready_ || closed_ || host_gone_; });
        if (closed_ || host_gone_) return false;
        ready_ = false;
        lock.unlock();
        std::size_t n = std::min(piece, data.size());
        if (!transport_->send(Message{adb::kWrte, local_, remote(), std::string(data.substr(0, n))})) return false;
        data.remove_prefix(n);
    }
    return true;
}

void Stream::finish() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        changed_.notify_all();
        if (finished_) return;
        finished_ = true;
    }
    transport_->send(Message{adb::kClse, local_, remote(), {}});
    transport_->forget(local_);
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

// The words of a command line as the phone's shell splits them: blanks separate, '…' and "…"
// quote, a backslash escapes (adb quotes every argument it passes on).
std::vector<std::string> shell_words(std::string_view line) {
    std::vector<std::string> words;
    std::string word;
    bool in_word = false;
    char quote = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quote) {
            if (c == quote) quote = 0;
            else if (c == '\\' && quote == '"' && i + 1 < line.size()) word += line[++i];
            else word += c;
        } else if (c == '\'' || c == '"') {
            quote = c;
            in_word = true;
        } else if (c == '\\' && i + 1 < line.size()) {
            word += line[++i];
            in_word = true;
        } else if (c == ' ' || c == '\t') {
            if (in_word) words.push_back(std::move(word));
            word.clear();
            in_word = false;
        } else {
            word += c;
            in_word = true;
        }
    }
    if (in_word) words.push_back(std::move(word));
    return words;
}

// Install sessions of `cmd package install-create/-write/-commit`, kept until committed or
// abandoned: their options and the APKs written so far.
struct InstallSession {
    std::vector<std::string> options;
    fs::path folder;
    std::vector<fs::path> files;
};
std::mutex g_sessions_mutex;
std::map<int, InstallSession> g_sessions;
int g_next_session = 1'000'001;

constexpr std::uint64_t kApkLimit = 512ull << 20;
constexpr std::size_t kSessionFiles = 64;

// `exec:cmd package install…`, as adb streams installs to a device that has `cmd`: the APK
// bytes arrive on the stream, the package manager's answer goes back ("Success", "Failure […]",
// or its exception). The install itself is our command's, so the phone's state and faults are
// the same either way.
class InstallStream : public Stream {
public:
    InstallStream(std::shared_ptr<Transport> t, std::uint32_t local, std::uint32_t remote, std::vector<std::string> words)
        : Stream(std::move(t), local, remote), words_(std::move(words)) {}
    ~InstallStream() override {
        if (out_.is_open()) out_.close();
        if (!single_folder_.empty()) {
            std::error_code ignored;
            fs::remove_all(single_folder_, ignored);
        }
    }

    void start() override {
        // words_: cmd package SUBCOMMAND [options…]
        const std::string& command = words_[2];
        std::vector<std::string> options;
        std::string name = "base.apk";
        std::vector<std::string> positional;
        for (std::size_t i = 3; i < words_.size(); ++i) {
            const std::string& w = words_[i];
            if (w == "-S" && i + 1 < words_.size()) {
                size_ = std::strtoull(words_[++i].c_str(), nullptr, 10);
            } else if (install_option_with_value(w) && i + 1 < words_.size()) {
                options.push_back(w);
                options.push_back(words_[++i]);
            } else if (w.size() > 1 && w[0] == '-') {
                options.push_back(w);
            } else {
                positional.push_back(w);
            }
        }
        // The package manager refuses an option it does not know, naming its own command.
        if (command == "install" || command == "install-create") {
            for (const auto& o : options) {
                if (o[0] == '-' && !install_option(o) && !install_option_with_value(o)) {
                    return answer(pm_option_exception(command, o));
                }
            }
        }
        if (command == "install") {
            if (size_ > kApkLimit) return answer("Failure [INSTALL_FAILED_INSUFFICIENT_STORAGE]\n");
            options_ = options;
            single_folder_ = fs::temp_directory_path() / ("phone-sim-adbd-install-" + secure_hex(8));
            fs::create_directories(single_folder_);
            return receive(single_folder_ / "base.apk");
        }
        if (command == "install-create") {
            std::lock_guard lock(g_sessions_mutex);
            const int id = g_next_session++;
            g_sessions[id] = InstallSession{options, fs::temp_directory_path() / ("phone-sim-adbd-session-" + secure_hex(8)), {}};
            fs::create_directories(g_sessions[id].folder);
            return answer("Success: created install session [" + std::to_string(id) + "]\n");
        }
        const int id = positional.empty() ? -1 : std::atoi(positional[0].c_str());
        fs::path folder;
        {
            std::lock_guard lock(g_sessions_mutex);
            auto it = g_sessions.find(id);
            if (it == g_sessions.end()) {
                return answer("Failure [java.lang.SecurityException: Caller has no access to session " +
                              std::to_string(id) + "]\n");
            }
            folder = it->second.folder;
            if (command == "install-write" && it->second.files.size() >= kSessionFiles)
                return answer("Failure [too many files]\n");
        }
        if (command == "install-write") {
            session_ = id;
            // The split's name, reduced to the characters a file name may safely hold.
            if (positional.size() >= 2) name = positional[1];
            std::string safe;
            for (char c : name) safe += std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-' ? c : '_';
            if (safe.empty() || safe[0] == '.') safe = "split_" + safe;
            if (size_ > kApkLimit) return answer("Failure [INSTALL_FAILED_INSUFFICIENT_STORAGE]\n");
            return receive(folder / safe);
        }
        if (command == "install-commit" || command == "install-abandon") {
            InstallSession session;
            {
                std::lock_guard lock(g_sessions_mutex);
                session = g_sessions[id];
                g_sessions.erase(id);
            }
            // The install takes its time: off the transport's reader.
            auto self = std::static_pointer_cast<InstallStream>(shared_from_this());
            std::thread([self, session, commit = command == "install-commit"] {
                std::string reply = "Success\n";
                if (commit) {
                    std::vector<std::string> argv{"install-multiple"};
                    argv.insert(argv.end(), session.options.begin(), session.options.end());
                    for (const auto& f : session.files) argv.push_back(f.string());
                    reply = self->run_install(argv, true);
                }
                std::error_code ignored;
                fs::remove_all(session.folder, ignored);
                self->answer(reply);
            }).detach();
            return;
        }
        answer("Unknown command: " + command + "\n");
    }

protected:
    bool consume(std::string_view data) override {
        if (!out_.is_open()) return true;
        const std::size_t n = std::min<std::uint64_t>(data.size(), size_ - received_);
        out_.write(data.data(), std::streamsize(n));
        received_ += n;
        if (received_ == size_) complete();
        return true;
    }

private:
    void receive(const fs::path& file) {
        file_ = file;
        out_.open(file, std::ios::binary | std::ios::trunc);
        if (!out_) return answer("Failure [INSTALL_FAILED_INSUFFICIENT_STORAGE]\n");
        if (size_ == 0) complete();
    }

    void complete() {
        out_.close();
        if (session_ >= 0) {
            {
                std::lock_guard lock(g_sessions_mutex);
                auto it = g_sessions.find(session_);
                if (it != g_sessions.end()) it->second.files.push_back(file_);
            }
            return answer("Success: streamed " + std::to_string(size_) + " bytes\n");
        }
        std::vector<std::string> argv{"install"};
        argv.insert(argv.end(), options_.begin(), options_.end());
        argv.push_back(file_.string());
        answer(run_install(argv, false));
    }

    // Our command's install, and the package manager's answer in it.
    std::string run_install(const std::vector<std::string>& words, bool multiple) {
        const AdbdOptions& o = transport_->options();
        std::vector<std::string> argv{o.adb, "-s", o.serial};
        argv.insert(argv.end(), words.begin(), words.end());
        std::string out, err;
        const int status = run_collect(argv, out, &err);
        if (status < 0) return "Failure [INSTALL_FAILED_INTERNAL_ERROR]\n";
        if (status == 0) return "Success\n";
        // "adb: failed to install F: REASON" or "adb: failed to finalize session\nREASON".
        std::string reason = err;
        if (multiple) {
            reason.erase(0, reason.find('\n') + 1);
        } else if (auto at = reason.find(": ", reason.find(" install ")); at != std::string::npos) {
            reason.erase(0, at + 2);
        }
        while (reason.size() >= 2 && reason.ends_with("\n\n")) reason.pop_back();
        return reason.empty() ? "Failure [INSTALL_FAILED_INTERNAL_ERROR]\n" : reason;
    }

    void answer(const std::string& text) {
        if (out_.is_open()) out_.close();
        send(text);
        finish();
    }

    const std::vector<std::string> words_;
    std::vector<std::string> options_;
    std::uint64_t size_ = 0, received_ = 0;
    int session_ = -1;
    fs::path single_folder_, file_;
    std::ofstream out_;
};

// A service that answers once and closes (`reverse:`).
class ReplyStream : public Stream {
public:
    ReplyStream(std::shared_ptr<Transport> t, std::uint32_t local, std::uint32_t remote, std::string reply)
        : Stream(std::move(t), local, remote), reply_(std::move(reply)) {}
    void start() override {
        send(reply_);
        finish();
    }

protected:
    bool consume(std::string_view) override { return true; }

private:
    const std::string reply_;
};

std::string length_prefixed(const std::string& text) {
    char length[5];
    std::snprintf(length, sizeof length, "%04x", unsigned(text.size() & 0xffff));
    return length + text;
}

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

bool Transport::read_message(adb::Header& header, std::string& payload) {
    unsigned char bytes[adb::kHeaderSize];
    if (!read_exact(fd_, bytes, sizeof bytes)) {
        if (tracing()) std::fprintf(stderr, "adbd: the connection ended or broke\n");
        return false;
    }
    auto decoded = adb::decode_header(bytes, adb::kMaxPayload);
    if (!decoded) {
        if (tracing()) std::fprintf(stderr, "adbd: a broken header\n");
        return false;
    }
    header = *decoded;
    payload.assign(header.length, '\0');
    if (header.length > 0 && !read_exact(fd_, payload.data(), payload.size())) return false;
    // Until both sides speak the newer version a payload's checksum is checked; a host that
    // already speaks it (reconnecting) sends zero there from the start.
    if (version_ < adb::kVersionSkipChecksum && header.check != 0 && header.check != adb::checksum(payload)) {
        return false;
    }
    return true;
}

void Transport::open_stream(std::uint32_t remote, std::string service) {
    while (!service.empty() && service.back() == '\0') service.pop_back();
    std::shared_ptr<Stream> stream;
    const std::uint32_t local = next_local_++;
    auto self = shared_from_this();
    const std::string& adb = options_.adb;
    const std::string& serial = options_.serial;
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
        stream = std::make_shared<ProcessStream>(self, local, remote, argv, v2, pty);
    } else if (auto words = shell_words(service.rfind("exec:", 0) == 0 ? std::string_view(service).substr(5) : "");
               words.size() >= 3 && words[0] == "cmd" && words[1] == "package" && words[2].rfind("install", 0) == 0) {
        stream = std::make_shared<InstallStream>(self, local, remote, std::move(words));
    } else if (service.rfind("exec:", 0) == 0) {
        stream = std::make_shared<ProcessStream>(self, local, remote,
                                                 std::vector<std::string>{adb, "-s", serial, "shell", service.substr(5)},
                                                 false, false);
    } else if (service == "sync:") {
        stream = std::make_shared<SyncStream>(self, local, remote);
    } else if (service.rfind("reverse:", 0) == 0) {
        stream = std::make_shared<ReplyStream>(self, local, remote, reverse(service.substr(8)));
    } else if (service.rfind("localabstract:", 0) == 0) {
        int forward_port = 0;
        int fd = abstract_connection(options_, service.substr(14), forward_port);
        if (fd >= 0) stream = std::make_shared<SocketStream>(self, local, remote, fd, forward_port);
    }
    if (!stream) {
        send(Message{adb::kClse, 0, remote, {}});
        return;
    }
    {
        std::lock_guard lock(streams_mutex_);
        streams_[local] = stream;
    }
    send(Message{adb::kOkay, local, remote, {}});
    stream->start();
}

void Transport::open_to_host(int fd, const std::string& destination) {
    const std::uint32_t local = next_local_++;
    auto stream = std::make_shared<SocketStream>(shared_from_this(), local, 0, fd);
    {
        std::lock_guard lock(streams_mutex_);
        streams_[local] = stream;
    }
    send(Message{adb::kOpen, local, 0, destination + '\0'});
}

void Transport::remove_reverse(const std::string& device_spec) {
    Reverse removed;
    {
        std::lock_guard lock(reverses_mutex_);
        auto it = reverses_.find(device_spec);
        if (it == reverses_.end()) return;
        removed = it->second;
        reverses_.erase(it);
    }
    {
        std::lock_guard lock(opening_mutex_);
        *removed.open = false;
    }
    std::string output;
    run_collect({options_.adb, "-s", options_.serial, "reverse", "--remove", device_spec}, output);
    ::shutdown(removed.listener, SHUT_RDWR);  // ends its accept loop, which closes it
}

std::string Transport::reverse(const std::string& request) {
    const std::string okay = "OKAY", fail = "FAIL";
    if (request == "list-forward") {
        std::string list;
        std::lock_guard lock(reverses_mutex_);
        // The device names the host's connection after its socket, as adbd does ("host-N").
        for (const auto& [device_spec, entry] : reverses_)
            list += "host-" + std::to_string(fd_) + " " + device_spec + " " + entry.host_spec + "\n";
        // The list alone: the host's server has already said OKAY for the stream.
        return length_prefixed(list);
    }
    if (request == "killforward-all") {
        std::vector<std::string> all;
        {
            std::lock_guard lock(reverses_mutex_);
            for (const auto& [device_spec, entry] : reverses_) all.push_back(device_spec);
        }
        for (const auto& device_spec : all) remove_reverse(device_spec);
        return okay;
    }
    if (request.rfind("killforward:", 0) == 0) {
        const std::string device_spec = request.substr(12);
        {
            std::lock_guard lock(reverses_mutex_);
            if (!reverses_.count(device_spec)) return fail + length_prefixed("listener '" + device_spec + "' not found");
        }
        remove_reverse(device_spec);
        return okay;
    }
    if (request.rfind("forward:", 0) != 0) return fail + length_prefixed("unknown reverse request");
    std::string specs = request.substr(8);
    const bool no_rebind = specs.rfind("norebind:", 0) == 0;
    if (no_rebind) specs.erase(0, 9);
    const auto semicolon = specs.find(';');
    if (semicolon == std::string::npos) return fail + length_prefixed("malformed forward spec '" + specs + "'");
    std::string device_spec = specs.substr(0, semicolon);
    const std::string host_spec = specs.substr(semicolon + 1);
    if (device_spec.rfind("tcp:", 0) != 0 || host_spec.rfind("tcp:", 0) != 0)
        return fail + length_prefixed("cannot bind listener: unsupported socket spec '" + device_spec + "'");
    {
        std::lock_guard lock(reverses_mutex_);
        if (reverses_.count(device_spec) && no_rebind) return fail + length_prefixed("cannot rebind existing socket");
    }
    remove_reverse(device_spec);

    int listener = listen_loopback(0);
    if (listener < 0) return fail + length_prefixed("cannot bind listener: " + std::string(std::strerror(errno)));
    std::string output;
    std::vector<std::string> argv{options_.adb, "-s", options_.serial, "reverse", device_spec,
                                  "tcp:" + std::to_string(local_port(listener))};
    if (run_collect(argv, output) != 0) {
        ::close(listener);
        std::string reason = output.substr(0, output.find('\n'));
        if (reason.rfind("adb: error: ", 0) == 0) reason.erase(0, 12);
        return fail + length_prefixed(reason);
    }
    const std::string port = output.substr(0, output.find('\n'));
    if (device_spec == "tcp:0") device_spec = "tcp:" + port;
    auto open = std::make_shared<bool>(true);
    {
        std::lock_guard lock(reverses_mutex_);
        reverses_[device_spec] = Reverse{host_spec, listener, open};
    }
    std::thread([weak = weak_from_this(), listener, host_spec, open] {
        for (;;) {
            int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                if (errno == EINTR) continue;
                break;
            }
            auto transport = weak.lock();
            if (!transport) {
                ::close(fd);
                break;
            }
            std::lock_guard lock(transport->opening_mutex_);
            if (!*open) {
                ::close(fd);
                break;
            }
            transport->open_to_host(fd, host_spec);
        }
        ::close(listener);
    }).detach();
    return okay + length_prefixed(port);
}

void Transport::run() {
    adb::Header header{};
    std::string payload;
    while (read_message(header, payload)) {
        if (tracing()) {
            std::fprintf(stderr, "adbd: %.4s %u %u (%zu bytes)\n", reinterpret_cast<const char*>(&header.command),
                         header.arg0, header.arg1, payload.size());
        }
        switch (header.command) {
        case adb::kCnxn:
            version_ = std::min(header.arg0, adb::kVersionSkipChecksum);
            max_payload_ = std::clamp<std::uint32_t>(header.arg1, 4096, adb::kMaxPayload);
            // An authorised key: the host signs the token and the device accepts the signature.
            send(Message{adb::kAuth, adb::kAuthToken, 0, secure_random_bytes(20)});
            break;
        case adb::kAuth:
            if (header.arg0 == adb::kAuthSignature || header.arg0 == adb::kAuthPublicKey) {
                online_ = true;
                send(Message{adb::kCnxn, version_, adb::kMaxPayload, options_.banner});
            }
            break;
        case adb::kOpen:
            if (online_) open_stream(header.arg0, payload);
            break;
        case adb::kOkay:
            if (auto s = find(header.arg1)) s->okay(header.arg0);
            break;
        case adb::kWrte:
            if (auto s = find(header.arg1)) s->deliver(std::move(payload));
            break;
        case adb::kClse:
            if (auto s = find(header.arg1)) {
                forget(header.arg1);
                s->closed_by_host();
            }
            break;
        default:
            break;
        }
    }
    if (tracing()) std::fprintf(stderr, "adbd: connection ended\n");
    std::map<std::uint32_t, std::shared_ptr<Stream>> streams;
    {
        std::lock_guard lock(streams_mutex_);
        streams.swap(streams_);
    }
    for (auto& [id, stream] : streams) stream->closed_by_host();
    // The connection's reverse tunnels end with it.
    reverse("killforward-all");
}

}  // namespace

std::string device_banner(const std::string& product, const std::string& model, const std::string& device) {
    return "device::ro.product.name=" + product + ";ro.product.model=" + model + ";ro.product.device=" + device +
           ";features=" + kFeatures;
}

namespace {

// The phone's state in the simulator as adb names it: "device", "offline", "unauthorized", or
// "gone" when it is not attached.
std::string phone_state(const AdbdOptions& options) {
    std::string output;
    const int status = run_collect({options.adb, "-s", options.serial, "get-state"}, output);
    if (status == 0) return output.substr(0, output.find('\n'));
    if (output.find("device offline") != std::string::npos) return "offline";
    if (output.find("not found") != std::string::npos) return "gone";
    return "unknown";  // the simulator did not answer as adb does: nothing is concluded
}

// Whether a new connection reaches the phone: only while it is on the network. A phone that
// is back after a loss is attached again, as adb's connect would attach it.
bool phone_answers(const AdbdOptions& options) {
    std::string state = phone_state(options);
    if (state == "gone") {
        std::string output;
        run_collect({options.adb, "connect", options.serial}, output);
        state = phone_state(options);
    }
    return state == "device";
}

}  // namespace

int run_adbd(const AdbdOptions& options) {
    std::signal(SIGPIPE, SIG_IGN);
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(options.port);
    int one = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (listener < 0 || ::inet_pton(AF_INET, options.host.c_str(), &address.sin_addr) != 1 ||
        ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 8) != 0) {
        std::fprintf(stderr, "phone-sim-ctl: adbd: cannot listen on %s:%u: %s\n", options.host.c_str(),
                     unsigned(options.port), std::strerror(errno));
        return 1;
    }
    std::printf("adbd %s listening on %s:%u\n", options.serial.c_str(), options.host.c_str(), unsigned(options.port));
    std::fflush(stdout);

    // The connections, dropped together when the phone is lost in the simulator.
    std::mutex mutex;
    std::vector<std::weak_ptr<Transport>> transports;
    std::thread([&] {
        for (;;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
            // Only connections older than the state read are dropped: a new one was made after
            // the phone was seen to answer.
            std::vector<std::weak_ptr<Transport>> checked;
            {
                std::lock_guard lock(mutex);
                std::erase_if(transports, [](const auto& t) { return t.expired(); });
                checked = transports;
            }
            if (checked.empty()) continue;
            const std::string state = phone_state(options);
            if (state != "offline" && state != "gone") continue;
            if (tracing()) std::fprintf(stderr, "adbd: the phone is %s: connections dropped\n", state.c_str());
            for (auto& weak : checked) {
                if (auto transport = weak.lock()) transport->drop();
            }
        }
    }).detach();

    for (;;) {
        int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return 1;
        }
        if (!phone_answers(options)) {
            if (tracing()) std::fprintf(stderr, "adbd: the phone does not answer\n");
            ::close(fd);
            continue;
        }
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        auto transport = std::make_shared<Transport>(fd, options);
        {
            std::lock_guard lock(mutex);
            transports.push_back(transport);
        }
        std::thread([transport] { transport->run(); }).detach();
    }
}

}  // namespace calvorinth::phonesim
