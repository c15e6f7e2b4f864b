// Smoke run of the child-process layer on Windows (or Wine). Without arguments it runs every
// check, prints one line per check and a summary, and exits 0 only when all passed. With a
// "--child-..." argument it plays one of the fixture children, started by the checks themselves.
#include "common/process.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include <windows.h>
#include <shellapi.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace calvorinth;
using namespace asio::experimental::awaitable_operators;
using namespace std::chrono_literals;

namespace {

std::string narrow(const std::wstring& wide) {
    if (wide.empty()) return {};
    int size = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string text(std::size_t(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), text.data(), size, nullptr, nullptr);
    return text;
}

std::vector<std::string> own_arguments() {
    int count = 0;
    wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    std::vector<std::string> arguments;
    for (int i = 0; i < count; ++i) arguments.push_back(narrow(wide[i]));
    ::LocalFree(wide);
    return arguments;
}

void write_all(HANDLE handle, const std::string& bytes) {
    DWORD written = 0;
    for (std::size_t done = 0; done < bytes.size(); done += written) {
        if (!::WriteFile(handle, bytes.data() + done, DWORD(bytes.size() - done), &written, nullptr)) return;
    }
}

void write_pid_file(const std::string& path) {
    std::ofstream(fs::u8path(path)) << ::GetCurrentProcessId() << "\n";
}

// The fixture children.
int play_child(const std::vector<std::string>& arguments) {
    const std::string& role = arguments[1];
    HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
    if (role == "--child-echo-args") {
        for (std::size_t i = 2; i < arguments.size(); ++i) write_all(out, "[" + arguments[i] + "]\n");
        return 0;
    }
    if (role == "--child-cat") {  // stdin to both stdout and stderr
        char buffer[65536];
        DWORD got = 0;
        while (::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &got, nullptr) && got > 0) {
            write_all(out, std::string(buffer, got));
            write_all(::GetStdHandle(STD_ERROR_HANDLE), std::string(buffer, got));
        }
        return 0;
    }
    if (role == "--child-environment") {
        wchar_t* block = ::GetEnvironmentStringsW();
        for (const wchar_t* entry = block; *entry; entry += wcslen(entry) + 1) write_all(out, narrow(entry) + "\n");
        ::FreeEnvironmentStringsW(block);
        return 0;
    }
    if (role == "--child-directory") {
        write_all(out, narrow(fs::current_path().wstring()));
        return 0;
    }
    if (role == "--child-sleep") {  // [pid file]
        if (arguments.size() > 2) write_pid_file(arguments[2]);
        ::Sleep(INFINITE);
    }
    if (role == "--child-leave-sleeper") {  // a grandchild keeps our output handles
        std::wstring line = L"\"" + fs::path(own_arguments()[0]).wstring() + L"\" --child-sleep";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
        startup.hStdOutput = out;
        startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
        PROCESS_INFORMATION created{};
        if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr,
                              &startup, &created)) {
            return 2;
        }
        write_all(::GetStdHandle(STD_ERROR_HANDLE), std::to_string(created.dwProcessId) + "\n");
        ::CloseHandle(created.hThread);
        ::CloseHandle(created.hProcess);
        write_all(out, std::string(200000, 'g') + "last\n");
        return 0;
    }
    return 99;
}

// --- the checks ---

std::string self_path() { return own_arguments()[0]; }

ProcessOptions self(std::vector<std::string> arguments) {
    ProcessOptions options;
    options.program = fs::u8path(self_path());
    options.arguments = std::move(arguments);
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

// Ended for good: the process cannot be opened any more, or its handle is signalled.
bool process_ended(DWORD pid) {
    HANDLE handle = ::OpenProcess(SYNCHRONIZE, FALSE, pid);
    if (!handle) return true;
    bool ended = ::WaitForSingleObject(handle, 0) == WAIT_OBJECT_0;
    ::CloseHandle(handle);
    return ended;
}

void terminate(DWORD pid) {
    if (HANDLE handle = ::OpenProcess(PROCESS_TERMINATE, FALSE, pid)) {
        ::TerminateProcess(handle, 1);
        ::CloseHandle(handle);
    }
}

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

asio::awaitable<DWORD> pid_written(fs::path path) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    for (;;) {
        std::string text = read_text(path);
        if (!text.empty() && text.back() == '\n') co_return DWORD(std::stoul(text));
        timer.expires_after(20ms);
        co_await timer.async_wait(asio::use_awaitable);
    }
}

struct Failure {
    std::string detail;
};

void require(bool condition, const std::string& detail) {
    if (!condition) throw Failure{detail};
}

std::string shown(const std::string& text) { return "\"" + text.substr(0, 200) + "\""; }

struct TempDirectory {
    TempDirectory() {
        path = fs::temp_directory_path() / ("calvorinth-smoke-" + std::to_string(::GetCurrentProcessId()));
        fs::create_directories(path);
    }
    ~TempDirectory() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    fs::path path;
};

void check_cmd_echo() {
    ProcessOptions options;
    options.program = "cmd.exe";
    options.arguments = {"/c", "echo", "hello"};
    ProcessOutput output = run(options);
    require(output.out == "hello\r\n", "out " + shown(output.out));
    require(output.exit_code == 0, "exit " + std::to_string(output.exit_code));
}

void check_exit_code() {
    ProcessOptions options;
    options.program = "cmd.exe";
    options.arguments = {"/c", "exit 7"};
    ProcessOutput output = run(options);
    require(output.exit_code == 7, "exit " + std::to_string(output.exit_code));
}

void check_argument_round_trip() {
    std::vector<std::string> arguments = {"",        "plain",      "two words", "say \"hi\"", "C:\\Program Files\\",
                                          "a\\\\\"b", "tab\there", "\xc3\xbcn\xc3\xaf"};
    std::vector<std::string> passed = {"--child-echo-args"};
    passed.insert(passed.end(), arguments.begin(), arguments.end());
    std::string expected;
    for (const auto& argument : arguments) expected += "[" + argument + "]\n";
    ProcessOutput output = run(self(passed));
    require(output.out == expected, "out " + shown(output.out));
}

void check_large_input_both_streams() {
    std::string input(4 * 1024 * 1024, '\0');
    for (std::size_t i = 0; i < input.size(); ++i) input[i] = char((i * 7919) >> 8 ^ i);
    ProcessOptions options = self({"--child-cat"});
    options.input = input;
    ProcessOutput output = run(options);
    require(output.out == input, "stdout differs, " + std::to_string(output.out.size()) + " bytes");
    require(output.err == input, "stderr differs, " + std::to_string(output.err.size()) + " bytes");
}

void check_null_stdin() {
    ProcessOutput output = run(self({"--child-cat"}));
    require(output.out.empty() && output.exit_code == 0, "out " + shown(output.out));
}

void check_environment() {
    ::SetEnvironmentVariableW(L"CALVORINTH_SMOKE_CASE", L"parent");
    ProcessOptions options = self({"--child-environment"});
    options.environment = {{"calvorinth_smoke_case", "child"}, {"CALVORINTH_SMOKE_ADDED", "\xc3\xbc"}};
    ProcessOutput output = run(options);
    int matches = 0;
    std::istringstream lines(output.out);
    for (std::string line; std::getline(lines, line);) {
        if (_strnicmp(line.c_str(), "calvorinth_smoke_case=", 22) == 0) {
            ++matches;
            require(line == "calvorinth_smoke_case=child", "entry " + shown(line));
        }
    }
    require(matches == 1, std::to_string(matches) + " entries for the replaced variable");
    require(output.out.find("CALVORINTH_SMOKE_ADDED=\xc3\xbc\n") != std::string::npos, "added variable missing");
}

void check_working_directory() {
    TempDirectory directory;
    ProcessOptions options = self({"--child-directory"});
    options.working_directory = directory.path;
    ProcessOutput output = run(options);
    require(fs::equivalent(fs::u8path(output.out), directory.path), "directory " + shown(output.out));
}

void check_file_sink() {
    TempDirectory directory;
    fs::path log = directory.path / "bridge.log";
    std::ofstream(log, std::ios::binary) << "earlier\n";
    ProcessOptions options = self({"--child-echo-args", "one"});
    options.stdout_sink = ProcessOptions::Sink::file;
    options.stderr_sink = ProcessOptions::Sink::file;
    options.output_file = log;
    for (int i = 0; i < 2; ++i) {
        asio::io_context io;
        auto child = ChildProcess::start(io.get_executor(), options);
        require(run_on(io, child->wait()) == 0, "exit");
    }
    std::string text = read_text(log);
    require(text == "earlier\n[one]\n[one]\n", "log " + shown(text));
}

void check_timeout_kills_and_reaps() {
    TempDirectory directory;
    fs::path pid_file = directory.path / "pid";
    ProcessOptions sleeper = self({"--child-sleep", pid_file.string()});
    asio::io_context io;
    auto race = [&]() -> asio::awaitable<DWORD> {
        auto winner = co_await (run_to_completion(sleeper) || pid_written(pid_file));
        require(winner.index() == 1, "the sleeper completed");
        DWORD pid = std::get<1>(winner);
        require(process_ended(pid), "child " + std::to_string(pid) + " still runs after the race");
        co_return pid;
    };
    run_on(io, race());
}

void check_grandchild_does_not_hold_us() {
    ProcessOutput output = run(self({"--child-leave-sleeper"}));
    DWORD grandchild = DWORD(std::stoul(output.err.empty() ? "0" : output.err));
    bool still_running = grandchild && !process_ended(grandchild);
    terminate(grandchild);
    require(still_running, "returned only after the grandchild ended (err " + shown(output.err) + ")");
    require(output.out == std::string(200000, 'g') + "last\n", std::to_string(output.out.size()) + " bytes out");
}

void check_missing_program() {
    ProcessOptions options;
    options.program = "C:\\nonexistent\\adb.exe";
    try {
        run(options);
    } catch (const std::system_error& error) {
        return;
    }
    require(false, "started");
}

void check_kill() {
    asio::io_context io;
    auto child = ChildProcess::start(io.get_executor(), self({"--child-sleep"}));
    require(child->running() && !child->exit_code(), "not running");
    child->kill();
    int status = run_on(io, child->wait());
    require(!child->running() && child->exit_code() == status, "still running");
    DWORD pid = DWORD(child->pid());
    child.reset();
    require(process_ended(pid), "child still runs");
}

void check_destructor_kills() {
    DWORD pid = 0;
    {
        asio::io_context io;
        auto child = ChildProcess::start(io.get_executor(), self({"--child-sleep"}));
        pid = DWORD(child->pid());
    }
    require(process_ended(pid), "child " + std::to_string(pid) + " outlived its owner");
}

}  // namespace

int main() {
    std::vector<std::string> arguments = own_arguments();
    if (arguments.size() > 1) return play_child(arguments);

    struct Check {
        const char* name;
        void (*run)();
    };
    const Check checks[] = {
        {"cmd.exe /c echo", check_cmd_echo},
        {"exit code", check_exit_code},
        {"argument quoting round trip", check_argument_round_trip},
        {"4 MB stdin to stdout and stderr", check_large_input_both_streams},
        {"no input: stdin at end at once", check_null_stdin},
        {"environment additions replace any case", check_environment},
        {"working directory", check_working_directory},
        {"file sink appends", check_file_sink},
        {"timeout race kills and reaps", check_timeout_kills_and_reaps},
        {"grandchild holding output", check_grandchild_does_not_hold_us},
        {"missing program throws", check_missing_program},
        {"kill", check_kill},
        {"destructor kills", check_destructor_kills},
    };
    int passed = 0, failed = 0;
    for (const auto& [name, check] : checks) {
        try {
            check();
            std::printf("ok   %s\n", name);
            ++passed;
        } catch (const Failure& failure) {
            std::printf("FAIL %s: %s\n", name, failure.detail.c_str());
            ++failed;
        } catch (const std::exception& error) {
            std::printf("FAIL %s: exception %s\n", name, error.what());
            ++failed;
        }
        std::fflush(stdout);
    }
    std::printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
