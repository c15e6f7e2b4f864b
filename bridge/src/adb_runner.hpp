#pragma once
// Runs one ADB command with a time limit and turns its outcome into text or a failure.

#include "common/process.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace calvorinth::bridge {

using namespace std::chrono_literals;

// What one ADB command may print on each stream before it is stopped; a command that needs
// more names its own limit.
inline constexpr std::size_t kAdbOutputLimit = 8u << 20;

class AdbRunner {
public:
    explicit AdbRunner(std::filesystem::path adb) : adb_(std::move(adb)) {}

    const std::filesystem::path& path() const { return adb_; }

    // Standard output on exit status 0. A non-zero exit throws UserFailure with the last 1600
    // characters of standard error (else standard output, else "ADB gagal."); running past
    // `timeout` throws Timeout; more than `output_limit` bytes on a stream throws UserFailure
    // ("AdbError"). In each case, and when the awaiting task is cancelled, the child has been
    // killed and reaped before this returns.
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

}  // namespace calvorinth::bridge
