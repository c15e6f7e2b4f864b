#pragma once
// Runs one ADB command with a time limit and turns its outcome into text or a failure.

#include "common/process.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace calvorinth::bridge {

using namespace std::chrono_literals;

// What one ADB command may print on each stream before it is stopped; a command that needs
// more names its own limit.
inline constexpr std::size_t kAdbOutputLimit = 8u << 20;

// The last ADB failures in ADB's own words, for the diagnostics: the user is shown a sentence
// where ADB's text has a known meaning.
struct AdbFailureNote {
    std::string command;  // the ADB command's name ("shell", "install", ...)
    std::string text;
};

class AdbFailures {
public:
    static constexpr std::size_t kKept = 10;
    void add(std::string command, std::string text);
    std::vector<AdbFailureNote> list() const;

private:
    mutable std::mutex mutex_;
    std::deque<AdbFailureNote> notes_;
};

class AdbRunner {
public:
    explicit AdbRunner(std::filesystem::path adb) : adb_(std::move(adb)) {}

    const std::filesystem::path& path() const { return adb_; }
    AdbFailures& failures() const { return *failures_; }

    // Standard output on exit status 0. A non-zero exit throws UserFailure with the sentence
    // for ADB's text when it has a known meaning (explained_adb_failure), else the last 1600
    // characters of standard error (else standard output, else "ADB gagal."), and notes ADB's
    // own text in failures(). Running past `timeout` throws Timeout; more than `output_limit`
    // bytes on a stream throws UserFailure ("AdbError"). In each case, and when the awaiting
    // task is cancelled, the child has been killed and reaped before this returns.
    boost::asio::awaitable<std::string> run(std::vector<std::string> arguments,
                                            std::chrono::milliseconds timeout = 25s,
                                            std::optional<std::string> input = std::nullopt,
                                            std::size_t output_limit = kAdbOutputLimit) const;

    // Both streams and the exit status, whatever the status; Timeout past `timeout`.
    boost::asio::awaitable<ProcessOutput> capture(std::vector<std::string> arguments,
                                                  std::chrono::milliseconds timeout,
                                                  std::optional<std::string> input = std::nullopt,
                                                  std::size_t output_limit = kAdbOutputLimit) const;

private:
    std::filesystem::path adb_;
    std::shared_ptr<AdbFailures> failures_ = std::make_shared<AdbFailures>();
};

// An argument vector. (GCC 12 miscompiles braced lists of strings inside co_await
// expressions, so call sites build the vector through this.)
template <typename... Texts>
std::vector<std::string> arguments(Texts&&... texts) {
    return std::vector<std::string>{std::string(std::forward<Texts>(texts))...};
}

// Whether one line of ADB output, trailing white space aside, is exactly `wanted`.
bool has_output_line(std::string_view output, std::string_view wanted);

// The failure text rule, apart from I/O.
std::string adb_failure_text(const std::string& out, const std::string& err);

// A sentence for ADB's failure text where its meaning is known (the phone gone from ADB,
// offline, not yet allowing this PC, the connection cut), else nothing.
std::optional<std::string_view> explained_adb_failure(std::string_view text);

// The ADB command's name in an argument vector: the first argument after any "-s SERIAL".
std::string adb_command_name(const std::vector<std::string>& arguments);

}  // namespace calvorinth::bridge
