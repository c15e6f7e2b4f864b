// Child processes on Linux: posix_spawn, pipes on stream descriptors, the exit seen through a
// pidfd so the event loop never blocks on waitpid.
#include "common/process.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <system_error>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace calvorinth {
namespace {
namespace asio = boost::asio;
using boost::system::error_code;
using Descriptor = asio::posix::stream_descriptor;

[[noreturn]] void throw_errno(int error, const std::string& what) {
    throw std::system_error(error, std::generic_category(), what);
}

class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        reset(std::exchange(other.fd_, -1));
        return *this;
    }
    ~Fd() { reset(); }

    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

// A descriptor handed to the child must not already be 0, 1 or 2 (possible when the parent runs
// with closed standard streams), or one dup2 would overwrite another before it is used.
Fd above_stdio(Fd fd) {
    if (fd.get() > 2) return fd;
    int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 3);
    if (moved < 0) throw_errno(errno, "fcntl");
    return Fd(moved);
}

struct Pipe {
    Fd read, write;
};

Pipe make_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw_errno(errno, "pipe2");
    return {above_stdio(Fd(fds[0])), above_stdio(Fd(fds[1]))};
}

// posix_spawn's attribute and file-action objects, destroyed on every path.
class SpawnPlan {
public:
    SpawnPlan() {
        ::posix_spawn_file_actions_init(&actions_);
        ::posix_spawnattr_init(&attributes_);
    }
    ~SpawnPlan() {
        ::posix_spawn_file_actions_destroy(&actions_);
        ::posix_spawnattr_destroy(&attributes_);
    }
    SpawnPlan(const SpawnPlan&) = delete;
    SpawnPlan& operator=(const SpawnPlan&) = delete;

    posix_spawn_file_actions_t* actions() { return &actions_; }
    posix_spawnattr_t* attributes() { return &attributes_; }

    static void check(int error, const char* what) {
        if (error != 0) throw_errno(error, what);
    }

private:
    posix_spawn_file_actions_t actions_;
    posix_spawnattr_t attributes_;
};

bool has_nul(const std::string& text) { return text.find('\0') != std::string::npos; }

// The parent's environment with each addition replacing a variable of the same name.
std::vector<std::string> child_environment(const ProcessOptions& options) {
    std::vector<std::string> entries;
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string_view text(*entry);
        std::string_view name = text.substr(0, text.find('='));
        bool replaced = false;
        for (const auto& [added, value] : options.environment) replaced = replaced || name == added;
        if (!replaced) entries.emplace_back(text);
    }
    for (const auto& [name, value] : options.environment) {
        if (name.empty() || name.find('=') != std::string::npos || has_nul(name) || has_nul(value)) {
            throw_errno(EINVAL, "invalid environment variable name or value");
        }
        entries.push_back(name + "=" + value);
    }
    return entries;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> out;
    for (auto& text : texts) out.push_back(text.data());
    out.push_back(nullptr);
    return out;
}

// Writing to a pipe whose reader has gone must fail with EPIPE, not end this process.
void ignore_sigpipe_once() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction current {};
        if (::sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) {
            ::signal(SIGPIPE, SIG_IGN);
        }
    });
}

int exit_status_of(int wait_status) {
    if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
    if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
    return -1;
}

struct OutputPipe {
    explicit OutputPipe(const asio::any_io_executor& executor) : pipe(executor) {}
    Descriptor pipe;
    bool ended = false;          // a read returned end of stream; later reads do too
    std::size_t left_at_exit = 0;  // bytes the child left in the pipe, still to be read

    // After the exit only what is in the pipe now belongs to the child; a grandchild may keep
    // writing, but that is not waited for.
    void measure_leftover() {
        int waiting = 0;
        bool known = pipe.is_open() && ::ioctl(pipe.native_handle(), FIONREAD, &waiting) == 0;
        left_at_exit = known ? std::size_t(waiting) : 0;
        error_code ignored;
        pipe.cancel(ignored);  // a pending read switches to draining (see read_output)
    }
};

// Everything the exit watcher needs, kept alive by its pending wait.
struct Shared {
    explicit Shared(const asio::any_io_executor& executor)
        : pidfd(executor),
          input(std::make_shared<Descriptor>(executor)),
          out(executor),
          err(executor),
          ended_signal(executor, asio::steady_timer::time_point::max()) {}

    pid_t pid = -1;
    Descriptor pidfd;
    std::shared_ptr<Descriptor> input;  // shared with the coroutine feeding `input`
    OutputPipe out, err;
    std::optional<int> status;
    asio::steady_timer ended_signal;  // wait() parks here; cancelled once the exit is known

    void record_exit(int code) {
        status = code;
        error_code ignored;
        pidfd.close(ignored);
        out.measure_leftover();
        err.measure_leftover();
        ended_signal.cancel();
    }

    // Reaps the child if it has ended, without blocking.
    void poll() {
        if (status) return;
        int wait_status = 0;
        pid_t got = ::waitpid(pid, &wait_status, WNOHANG);
        if (got == pid) {
            record_exit(exit_status_of(wait_status));
        } else if (got < 0 && errno == ECHILD) {
            record_exit(-1);  // reaped behind our back (SIGCHLD ignored); the status is lost
        }
    }

    void kill_and_reap() {
        if (status || pid <= 0) return;  // never kill(-1, ...): that signals every process
        ::kill(pid, SIGKILL);
        int wait_status = 0;
        pid_t got;
        do {
            got = ::waitpid(pid, &wait_status, 0);
        } while (got < 0 && errno == EINTR);
        record_exit(got == pid ? exit_status_of(wait_status) : -1);
    }
};

void watch_exit(const std::shared_ptr<Shared>& shared) {
    shared->pidfd.async_wait(Descriptor::wait_read, [shared](const error_code& ec) {
        if (ec || shared->status) return;
        shared->poll();
        if (!shared->status) watch_exit(shared);
    });
}

asio::awaitable<void> feed_input(std::shared_ptr<Descriptor> pipe, std::string bytes) {
    // A child that exits without reading everything is no error of ours.
    co_await asio::async_write(*pipe, asio::buffer(bytes), asio::as_tuple(asio::use_awaitable));
    error_code ignored;
    pipe->close(ignored);
}

// Reads until end of stream or, once the child has ended, until what it left in the pipe is
// read: a grandchild that inherited the pipe must not keep the reader waiting.
asio::awaitable<std::size_t> read_output(std::shared_ptr<Shared> shared, OutputPipe& output,
                                         asio::mutable_buffer buffer) {
    if (output.ended || !output.pipe.is_open() || buffer.size() == 0) co_return 0;
    if (!shared->status) {
        auto [ec, n] = co_await output.pipe.async_read_some(buffer, asio::as_tuple(asio::use_awaitable));
        if (n > 0) co_return n;
        if (!ec || ec == asio::error::eof) {
            output.ended = true;
            co_return 0;
        }
        if (ec != asio::error::operation_aborted || !shared->status) throw boost::system::system_error(ec);
    }
    if (output.left_at_exit == 0) {
        output.ended = true;
        co_return 0;
    }
    error_code ec;
    output.pipe.non_blocking(true, ec);
    std::size_t n = ec ? 0 : output.pipe.read_some(asio::buffer(buffer, output.left_at_exit), ec);
    output.left_at_exit -= n;
    if (n == 0) output.ended = true;
    co_return n;
}

class PosixChild final : public ChildProcess {
public:
    explicit PosixChild(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

    ~PosixChild() override {
        shared_->kill_and_reap();
        error_code ignored;
        shared_->input->close(ignored);
        shared_->out.pipe.close(ignored);
        shared_->err.pipe.close(ignored);
    }

    long pid() const override { return shared_->pid; }

    bool running() override {
        shared_->poll();
        return !shared_->status;
    }

    void kill() override {
        // Until reaped the pid stays ours, so this cannot hit another process.
        if (!shared_->status) ::kill(shared_->pid, SIGKILL);
    }

    asio::awaitable<int> wait() override {
        auto shared = shared_;
        shared->poll();
        if (!shared->status) {
            co_await shared->ended_signal.async_wait(asio::as_tuple(asio::use_awaitable));
            if (!shared->status) throw boost::system::system_error(asio::error::operation_aborted);
        }
        co_return *shared->status;
    }

    std::optional<int> exit_code() override {
        shared_->poll();
        return shared_->status;
    }

    asio::awaitable<std::size_t> read_stdout(asio::mutable_buffer buffer) override {
        return read_output(shared_, shared_->out, buffer);
    }

    asio::awaitable<std::size_t> read_stderr(asio::mutable_buffer buffer) override {
        return read_output(shared_, shared_->err, buffer);
    }

    asio::awaitable<void> write_stdin(asio::const_buffer buffer) override {
        auto pipe = shared_->input;
        if (!pipe->is_open()) throw boost::system::system_error(asio::error::bad_descriptor);
        co_await asio::async_write(*pipe, buffer, asio::use_awaitable);
    }

    void close_stdin() override {
        error_code ignored;
        shared_->input->close(ignored);
    }

private:
    std::shared_ptr<Shared> shared_;
};

}  // namespace

std::unique_ptr<ChildProcess> ChildProcess::start(const asio::any_io_executor& executor,
                                                  const ProcessOptions& options) {
    ignore_sigpipe_once();
    namespace fs = std::filesystem;
    using Sink = ProcessOptions::Sink;

    // A relative path with a directory part means the parent's directory, not the child's.
    fs::path program = options.program;
    if (program.is_relative() && program.has_parent_path()) program = fs::absolute(program);
    const std::string what = "cannot start " + program.string();
    std::vector<std::string> argv_text{program.string()};
    argv_text.insert(argv_text.end(), options.arguments.begin(), options.arguments.end());
    for (const auto& text : argv_text) {
        if (has_nul(text)) throw_errno(EINVAL, what + ": argument holds a NUL byte");
    }
    std::vector<char*> argv = pointers(argv_text);
    std::vector<std::string> env_text;
    std::vector<char*> envp;
    if (!options.environment.empty()) {
        env_text = child_environment(options);
        envp = pointers(env_text);
    }

    SpawnPlan plan;
    Pipe input, out, err;
    Fd file;
    if (options.input || options.stdin_pipe) {
        input = make_pipe();
        SpawnPlan::check(::posix_spawn_file_actions_adddup2(plan.actions(), input.read.get(), 0), "posix_spawn");
    } else {
        SpawnPlan::check(::posix_spawn_file_actions_addopen(plan.actions(), 0, "/dev/null", O_RDONLY, 0),
                         "posix_spawn");
    }
    if (options.stdout_sink == Sink::file || options.stderr_sink == Sink::file) {
        file = Fd(::open(options.output_file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
        if (file.get() < 0) throw_errno(errno, "cannot open " + options.output_file.string());
        file = above_stdio(std::move(file));
    }
    auto plan_output = [&](Sink sink, int target, Pipe& pipe) {
        int source = file.get();
        if (sink == Sink::discard) {
            SpawnPlan::check(
                ::posix_spawn_file_actions_addopen(plan.actions(), target, "/dev/null", O_WRONLY, 0),
                "posix_spawn");
            return;
        }
        if (sink == Sink::pipe) {
            pipe = make_pipe();
            source = pipe.write.get();
        }
        SpawnPlan::check(::posix_spawn_file_actions_adddup2(plan.actions(), source, target), "posix_spawn");
    };
    plan_output(options.stdout_sink, 1, out);
    plan_output(options.stderr_sink, 2, err);
    if (!options.working_directory.empty()) {
        SpawnPlan::check(
            ::posix_spawn_file_actions_addchdir_np(plan.actions(), options.working_directory.c_str()),
            "posix_spawn");
    }
    // Descriptors opened elsewhere without close-on-exec must not leak into the child either.
    SpawnPlan::check(::posix_spawn_file_actions_addclosefrom_np(plan.actions(), 3), "posix_spawn");
    sigset_t signals;
    sigemptyset(&signals);
    SpawnPlan::check(::posix_spawnattr_setsigmask(plan.attributes(), &signals), "posix_spawn");
    sigaddset(&signals, SIGPIPE);  // ignored here (above), default again in the child
    SpawnPlan::check(::posix_spawnattr_setsigdefault(plan.attributes(), &signals), "posix_spawn");
    SpawnPlan::check(::posix_spawnattr_setflags(plan.attributes(), POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF),
                     "posix_spawn");

    auto shared = std::make_shared<Shared>(executor);
    char** env = envp.empty() ? environ : envp.data();
    bool search_path = !program.has_parent_path();
    auto spawn = search_path ? ::posix_spawnp : ::posix_spawn;
    int error = spawn(&shared->pid, argv[0], plan.actions(), plan.attributes(), argv.data(), env);
    if (error != 0) throw_errno(error, what);

    try {
        int pidfd = int(::syscall(SYS_pidfd_open, shared->pid, 0));
        if (pidfd < 0) throw_errno(errno, "pidfd_open (Linux 5.3 or later is needed)");
        shared->pidfd.assign(pidfd);
        if (input.write.get() >= 0) shared->input->assign(input.write.release());
        if (out.read.get() >= 0) shared->out.pipe.assign(out.read.release());
        if (err.read.get() >= 0) shared->err.pipe.assign(err.read.release());
    } catch (...) {
        shared->kill_and_reap();
        throw;
    }
    // The child's ends close with `input`, `out`, `err` and `file` on return, so end of stream can come.

    watch_exit(shared);
    if (options.input) asio::co_spawn(executor, feed_input(shared->input, *options.input), asio::detached);
    return std::make_unique<PosixChild>(std::move(shared));
}

}  // namespace calvorinth
