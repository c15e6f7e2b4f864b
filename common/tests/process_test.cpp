#include "common/process.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace calvorinth {
namespace {
namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace asio::experimental::awaitable_operators;
using namespace std::chrono_literals;

ProcessOptions shell(const std::string& script) {
    ProcessOptions options;
    options.program = "/bin/sh";
    options.arguments = {"-c", script};
    return options;
}

template <typename T>
T run_on(asio::io_context& io, asio::awaitable<T> operation) {
    auto result = asio::co_spawn(io, std::move(operation), asio::use_future);
    io.run();
    io.restart();
    return result.get();
}

ProcessOutput run(const ProcessOptions& options) {
    asio::io_context io;
    return run_on(io, run_to_completion(options));
}

// A fresh directory per test, removed afterwards.
class TempDir {
public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "calvorinth-process-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    ~TempDir() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Polls until a fixture script has written a complete line to `path`; returns it as a number.
asio::awaitable<long> line_written(fs::path path) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    for (;;) {
        std::string text = read_text(path);
        if (!text.empty() && text.back() == '\n') co_return std::stol(text);
        timer.expires_after(10ms);
        co_await timer.async_wait(asio::use_awaitable);
    }
}

// The process is gone and reaped: no zombie remains for a later waitpid.
void expect_reaped(long pid) {
    errno = 0;
    EXPECT_EQ(::kill(pid_t(pid), 0), -1);
    EXPECT_EQ(errno, ESRCH) << "process " << pid << " still exists (running or a zombie)";
    EXPECT_EQ(::waitpid(pid_t(pid), nullptr, WNOHANG), -1);
}

std::string patterned_bytes(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = char((i * 7919) >> 8 ^ i);
    return bytes;
}

struct ExitCase {
    std::string script;
    int status;
};

class ProcessExitStatus : public testing::TestWithParam<ExitCase> {};

TEST_P(ProcessExitStatus, IsReported) {
    EXPECT_EQ(run(shell(GetParam().script)).exit_code, GetParam().status);
}

INSTANTIATE_TEST_SUITE_P(Scripts, ProcessExitStatus,
                         testing::Values(ExitCase{"exit 0", 0}, ExitCase{"exit 3", 3}, ExitCase{"exit 255", 255},
                                         ExitCase{"kill -KILL $$", 128 + SIGKILL},
                                         ExitCase{"kill -TERM $$", 128 + SIGTERM}));

TEST(RunToCompletion, CapturesBothStreamsSeparately) {
    ProcessOutput output = run(shell("printf 'to out\\n'; printf 'to err' >&2; printf 'more out'; exit 4"));
    EXPECT_EQ(output.out, "to out\nmore out");
    EXPECT_EQ(output.err, "to err");
    EXPECT_EQ(output.exit_code, 4);
}

TEST(RunToCompletion, InputBytesRoundTripUnchanged) {
    for (std::string input : {std::string(), std::string("line\r\nwith\0nul\xff\n", 16)}) {
        ProcessOptions options;
        options.program = "/bin/cat";
        options.input = input;
        ProcessOutput output = run(options);
        EXPECT_EQ(output.out, input);
        EXPECT_EQ(output.exit_code, 0);
    }
}

// 10 MB in, 10 MB out on each stream: any serialisation of writing and reading deadlocks on
// the pipes' 64 KiB buffers.
TEST(RunToCompletion, LargeInputAndOutputOnBothStreamsFlowTogether) {
    std::string input = patterned_bytes(10 * 1024 * 1024);
    ProcessOptions options = shell("tee /dev/stderr");
    options.input = input;
    ProcessOutput output = run(options);
    EXPECT_EQ(output.exit_code, 0);
    EXPECT_EQ(output.out.size(), input.size());
    EXPECT_TRUE(output.out == input);
    EXPECT_TRUE(output.err == input);
}

// Past the limit on either stream the child is killed and OutputTooLarge thrown; exactly the
// limit is still an answer.
TEST(RunToCompletion, OutputLimitOnEachStream) {
    constexpr std::size_t kLimit = 1 << 20;
    struct Case {
        const char* what;
        std::string script;
        bool too_large;
    };
    const Case cases[] = {
        {"exactly the limit", "head -c 1048576 /dev/zero", false},
        {"one byte more", "head -c 1048577 /dev/zero", true},
        {"on standard error", "head -c 1048577 /dev/zero >&2", true},
        {"endless, never ending by itself", "exec cat /dev/zero", true},
    };
    for (const auto& c : cases) {
        asio::io_context io;
        try {
            ProcessOutput output = run_on(io, run_to_completion(shell(c.script), kLimit));
            EXPECT_FALSE(c.too_large) << c.what;
            EXPECT_EQ(output.out.size(), kLimit) << c.what;
        } catch (const OutputTooLarge& failure) {
            EXPECT_TRUE(c.too_large) << c.what;
            EXPECT_EQ(failure.limit(), kLimit) << c.what;
        }
    }
}

TEST(RunToCompletion, WithoutInputStandardInputIsTheNullDevice) {
    ProcessOutput output = run(shell("cat; echo \"cat ended with $?\"; readlink /proc/self/fd/0"));
    EXPECT_EQ(output.out, "cat ended with 0\n/dev/null\n");
}

TEST(RunToCompletion, EnvironmentAdditionsReplaceInheritedVariables) {
    ::setenv("CALVORINTH_TEST_INHERITED", "parent", 1);
    ::setenv("CALVORINTH_TEST_REPLACED", "parent", 1);
    ProcessOptions options = shell("env");
    options.environment = {{"CALVORINTH_TEST_REPLACED", "child"}, {"CALVORINTH_TEST_ADDED", "a=b c"}};
    ProcessOutput output = run(options);

    std::vector<std::string> ours;
    std::istringstream lines(output.out);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("CALVORINTH_TEST_", 0) == 0) ours.push_back(line);
    }
    std::sort(ours.begin(), ours.end());
    EXPECT_EQ(ours, (std::vector<std::string>{"CALVORINTH_TEST_ADDED=a=b c", "CALVORINTH_TEST_INHERITED=parent",
                                              "CALVORINTH_TEST_REPLACED=child"}));
    EXPECT_NE(output.out.find("\nPATH="), std::string::npos);
}

TEST(RunToCompletion, RunsInTheGivenWorkingDirectory) {
    TempDir dir;
    ProcessOptions options = shell("pwd -P");
    options.working_directory = dir.path();
    EXPECT_EQ(run(options).out, fs::canonical(dir.path()).string() + "\n");
}

// A child that forks a long-lived helper which inherits its output pipes (as adb does with its
// server) must not keep the caller waiting; what the child itself wrote is all collected.
TEST(RunToCompletion, ReturnsWhenTheChildEndsEvenIfAGrandchildHoldsThePipes) {
    ProcessOutput output = run(shell("sleep 60 & echo $! >&2; seq 1 50000; echo last"));
    long grandchild = std::stol(output.err);
    bool still_running = ::kill(pid_t(grandchild), 0) == 0;
    ::kill(pid_t(grandchild), SIGKILL);

    EXPECT_TRUE(still_running) << "returned only after the grandchild ended";
    std::string expected;
    for (int i = 1; i <= 50000; ++i) expected += std::to_string(i) + "\n";
    EXPECT_EQ(output.out, expected + "last\n");
    EXPECT_EQ(output.exit_code, 0);
}

class RunToCompletionCancel : public testing::TestWithParam<bool> {};

// The hanging child is killed and reaped by the time the cancellation reaches the caller.
TEST_P(RunToCompletionCancel, KillsAndReapsTheChild) {
    bool raced_by_timer = GetParam();
    TempDir dir;
    fs::path pid_file = dir.path() / "pid";
    ProcessOptions options = shell("echo $$ > '" + pid_file.string() + "'; exec sleep 1000");
    asio::io_context io;

    if (raced_by_timer) {
        auto race = [&]() -> asio::awaitable<long> {
            auto winner = co_await (run_to_completion(options) || line_written(pid_file));
            EXPECT_EQ(winner.index(), 1u);
            long pid = std::get<1>(winner);
            expect_reaped(pid);
            co_return pid;
        };
        long pid = run_on(io, race());
        expect_reaped(pid);
    } else {
        asio::cancellation_signal cancel;
        auto result = asio::co_spawn(io, run_to_completion(options),
                                     asio::bind_cancellation_slot(cancel.slot(), asio::use_future));
        auto canceller = [&]() -> asio::awaitable<long> {
            long pid = co_await line_written(pid_file);
            cancel.emit(asio::cancellation_type::all);
            co_return pid;
        };
        long pid = run_on(io, canceller());
        try {
            result.get();
            ADD_FAILURE() << "run_to_completion completed despite the cancellation";
        } catch (const boost::system::system_error& error) {
            EXPECT_EQ(error.code(), asio::error::operation_aborted);
        }
        expect_reaped(pid);
    }
}

INSTANTIATE_TEST_SUITE_P(Ways, RunToCompletionCancel, testing::Values(true, false),
                         [](const auto& info) { return info.param ? "TimerRace" : "CancellationSignal"; });

struct StartFailure {
    std::string name;
    std::string program;
    std::string working_directory;
    std::errc error;
};

class ProcessStartFailure : public testing::TestWithParam<StartFailure> {};

TEST_P(ProcessStartFailure, ThrowsSystemError) {
    TempDir dir;
    fs::path not_executable = dir.path() / "plain.txt";
    std::ofstream(not_executable) << "echo hi\n";
    ProcessOptions options;
    options.program = GetParam().program.empty() ? not_executable : fs::path(GetParam().program);
    options.working_directory = GetParam().working_directory;
    try {
        run(options);
        ADD_FAILURE() << "started";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code(), std::make_error_code(GetParam().error)) << error.what();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProcessStartFailure,
    testing::Values(StartFailure{"MissingProgram", "/nonexistent/adb", "", std::errc::no_such_file_or_directory},
                    StartFailure{"MissingProgramOnPath", "calvorinth-no-such-tool", "",
                                 std::errc::no_such_file_or_directory},
                    StartFailure{"NotExecutable", "", "", std::errc::permission_denied},
                    StartFailure{"MissingWorkingDirectory", "/bin/true", "/nonexistent/dir",
                                 std::errc::no_such_file_or_directory}),
    [](const auto& info) { return info.param.name; });

TEST(ChildProcess, FileSinkAppendsBothStreams) {
    TempDir dir;
    fs::path log = dir.path() / "bridge.log";
    std::ofstream(log) << "earlier\n";
    for (const char* run_name : {"first", "second"}) {
        ProcessOptions options = shell(std::string("echo out ") + run_name + "; echo err " + run_name + " >&2");
        options.stdout_sink = ProcessOptions::Sink::file;
        options.stderr_sink = ProcessOptions::Sink::file;
        options.output_file = log;
        asio::io_context io;
        auto child = ChildProcess::start(io.get_executor(), options);
        EXPECT_EQ(run_on(io, child->wait()), 0);
    }
    EXPECT_EQ(read_text(log), "earlier\nout first\nerr first\nout second\nerr second\n");
}

TEST(ChildProcess, FileSinkCreatesAPrivateFile) {
    TempDir dir;
    fs::path log = dir.path() / "new.log";
    ProcessOptions options = shell("echo hi");
    options.stdout_sink = ProcessOptions::Sink::file;
    options.output_file = log;
    asio::io_context io;
    auto child = ChildProcess::start(io.get_executor(), options);
    EXPECT_EQ(run_on(io, child->wait()), 0);
    EXPECT_EQ(read_text(log), "hi\n");
    struct stat info {};
    ASSERT_EQ(::stat(log.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(ChildProcess, DiscardSinkIsTheNullDeviceAndHasNothingToRead) {
    ProcessOptions options = shell("exec 3>&1; readlink /proc/self/fd/3 >&2; echo dropped");
    options.stdout_sink = ProcessOptions::Sink::discard;
    asio::io_context io;
    auto child = ChildProcess::start(io.get_executor(), options);
    auto collect = [&]() -> asio::awaitable<std::string> {
        char buffer[256];
        EXPECT_EQ(co_await child->read_stdout(asio::buffer(buffer)), 0u);
        std::string err;
        while (std::size_t n = co_await child->read_stderr(asio::buffer(buffer))) err.append(buffer, n);
        co_return err;
    };
    EXPECT_EQ(run_on(io, collect()), "/dev/null\n");
    EXPECT_EQ(run_on(io, child->wait()), 0);
}

TEST(ChildProcess, StdinPipeCarriesAConversation) {
    ProcessOptions options;
    options.program = "/bin/cat";
    options.stdin_pipe = true;
    asio::io_context io;
    auto child = ChildProcess::start(io.get_executor(), options);
    auto converse = [&]() -> asio::awaitable<std::string> {
        std::string heard;
        char buffer[64];
        for (std::string line : {"ping\n", "pong\n"}) {
            co_await child->write_stdin(asio::buffer(line));
            std::string echoed;
            while (echoed.size() < line.size()) {
                echoed.append(buffer, co_await child->read_stdout(asio::buffer(buffer)));
            }
            heard += echoed;
        }
        child->close_stdin();
        EXPECT_EQ(co_await child->read_stdout(asio::buffer(buffer)), 0u);
        co_return heard;
    };
    EXPECT_EQ(run_on(io, converse()), "ping\npong\n");
    EXPECT_EQ(run_on(io, child->wait()), 0);
}

TEST(ChildProcess, KillEndsARunningChild) {
    ProcessOptions options;
    options.program = "/bin/sleep";
    options.arguments = {"1000"};
    asio::io_context io;
    auto child = ChildProcess::start(io.get_executor(), options);
    long pid = child->pid();
    EXPECT_GT(pid, 0);
    EXPECT_TRUE(child->running());
    EXPECT_FALSE(child->exit_code());

    child->kill();
    EXPECT_EQ(run_on(io, child->wait()), 128 + SIGKILL);
    EXPECT_FALSE(child->running());
    EXPECT_EQ(child->exit_code(), 128 + SIGKILL);
    expect_reaped(pid);
    child->kill();  // harmless once ended
    EXPECT_EQ(run_on(io, child->wait()), 128 + SIGKILL);
}

TEST(ChildProcess, SeveralWaitersAllSeeTheExit) {
    ProcessOptions options = shell("read line; exit 9");
    options.stdin_pipe = true;
    asio::io_context io;
    auto child = ChildProcess::start(io.get_executor(), options);
    auto first = asio::co_spawn(io, child->wait(), asio::use_future);
    auto second = asio::co_spawn(io, child->wait(), asio::use_future);
    io.poll();
    child->kill();
    io.run();
    EXPECT_EQ(first.get(), 128 + SIGKILL);
    EXPECT_EQ(second.get(), 128 + SIGKILL);
}

TEST(ChildProcess, DestroyingARunningChildKillsAndReapsIt) {
    ProcessOptions options;
    options.program = "/bin/sleep";
    options.arguments = {"1000"};
    options.stdin_pipe = true;
    asio::io_context io;
    auto child = ChildProcess::start(io.get_executor(), options);
    long pid = child->pid();
    ASSERT_EQ(::kill(pid_t(pid), 0), 0);
    child.reset();
    expect_reaped(pid);
    io.run();  // the cancelled exit watch completes without touching the destroyed child
}

TEST(ChildProcess, WritingToAChildThatStoppedReadingFailsWithoutKillingUs) {
    asio::io_context io;
    ProcessOptions options = shell("exit 0");
    options.stdin_pipe = true;
    auto child = ChildProcess::start(io.get_executor(), options);
    EXPECT_EQ(run_on(io, child->wait()), 0);
    std::string bytes(1024, 'x');
    EXPECT_THROW(run_on(io, child->write_stdin(asio::buffer(bytes))), boost::system::system_error);
}

struct QuoteCase {
    std::string argument;
    std::string quoted;
};

class QuoteWindowsArgument : public testing::TestWithParam<QuoteCase> {};

TEST_P(QuoteWindowsArgument, FollowsTheCommandLineToArgvRules) {
    EXPECT_EQ(quote_windows_argument(GetParam().argument), GetParam().quoted);
}

INSTANTIATE_TEST_SUITE_P(
    Table, QuoteWindowsArgument,
    testing::Values(QuoteCase{"", R"("")"}, QuoteCase{"plain", "plain"},
                    QuoteCase{R"(C:\path\adb.exe)", R"(C:\path\adb.exe)"},
                    QuoteCase{R"(\\server\share\)", R"(\\server\share\)"},
                    QuoteCase{"two words", R"("two words")"}, QuoteCase{"tab\there", "\"tab\there\""},
                    QuoteCase{"line\nbreak", "\"line\nbreak\""},
                    QuoteCase{R"(say "hi")", R"("say \"hi\"")"}, QuoteCase{R"(a\"b)", R"("a\\\"b")"},
                    QuoteCase{R"(C:\Program Files\)", R"("C:\Program Files\\")"},
                    QuoteCase{R"(x\\ y\\)", R"("x\\ y\\\\")"}, QuoteCase{R"(")", R"("\"")"},
                    QuoteCase{"CLASSPATH=/data/local/tmp/x.jar", "CLASSPATH=/data/local/tmp/x.jar"}));

}  // namespace
}  // namespace calvorinth
