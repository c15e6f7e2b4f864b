#include "adb_runner.hpp"

#include <cctype>

#include "common/process.hpp"
#include "common/settle.hpp"
#include "common/text.hpp"
#include "constants.hpp"
#include "failure.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace calvorinth::bridge {
namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

namespace {
constexpr std::size_t kFailureTextLength = 1600;

std::string output_limit_text(std::size_t limit) {
    return "The phone's answer was longer than " + std::to_string(limit >> 20) + " MiB; ADB was stopped.";
}
}  // namespace

std::string adb_failure_text(const std::string& out, const std::string& err) {
    std::string text = utf8_with_replacement(err);
    if (text.empty()) text = utf8_with_replacement(out);
    text = std::string(last_code_points(text, kFailureTextLength));
    if (text.empty()) return std::string(text::kAdbFailed);
    return text;
}

std::optional<std::string_view> explained_adb_failure(std::string_view text) {
    const std::string lower = ascii_lower(text);
    const auto has = [&](std::string_view part) { return lower.find(part) != std::string::npos; };
    if ((has("device '") && has("' not found")) || has("no devices/emulators found")) return text::kAdbPhoneGone;
    if (has("device offline")) return text::kAdbPhoneOffline;
    if (has("device unauthorized") || has("device still authorizing")) return text::kAdbUnauthorized;
    if (has("error: closed") || has("protocol fault")) return text::kAdbConnectionCut;
    return std::nullopt;
}

std::string adb_command_name(const std::vector<std::string>& arguments) {
    std::size_t at = 0;
    while (at + 1 < arguments.size() && arguments[at] == "-s") at += 2;
    return at < arguments.size() ? arguments[at] : std::string();
}

void AdbFailures::add(std::string command, std::string text) {
    std::lock_guard lock(mutex_);
    notes_.push_back({std::move(command), std::move(text)});
    while (notes_.size() > kKept) notes_.pop_front();
}

std::vector<AdbFailureNote> AdbFailures::list() const {
    std::lock_guard lock(mutex_);
    return {notes_.begin(), notes_.end()};
}

asio::awaitable<ProcessOutput> AdbRunner::capture(std::vector<std::string> arguments, std::chrono::milliseconds timeout,
                                                  std::optional<std::string> input, std::size_t output_limit) const {
    ProcessOptions options;
    options.program = adb_;
    options.arguments = std::move(arguments);
    options.input = std::move(input);
    asio::steady_timer timer(co_await asio::this_coro::executor, timeout);
    auto outcome = co_await (settle(run_to_completion(std::move(options), output_limit)) ||
                             timer.async_wait(asio::use_awaitable));
    if (outcome.index() == 1) throw Timeout();
    ProcessOutput result;
    try {
        result = std::get<0>(std::move(outcome)).get();
    } catch (const OutputTooLarge& failure) {
        throw UserFailure(output_limit_text(failure.limit()), "AdbError");
    }
    result.out = utf8_with_replacement(result.out);
    result.err = utf8_with_replacement(result.err);
    co_return result;
}

asio::awaitable<std::string> AdbRunner::run(std::vector<std::string> arguments, std::chrono::milliseconds timeout,
                                            std::optional<std::string> input, std::size_t output_limit) const {
    const std::string command = adb_command_name(arguments);
    ProcessOutput result = co_await capture(std::move(arguments), timeout, std::move(input), output_limit);
    if (result.exit_code != 0) {
        std::string text = adb_failure_text(result.out, result.err);
        const std::optional<std::string_view> explained = explained_adb_failure(text);
        failures_->add(command, text);
        throw UserFailure(explained ? std::string(*explained) : std::move(text), "AdbError");
    }
    co_return std::move(result.out);
}

bool has_output_line(std::string_view output, std::string_view wanted) {
    while (!output.empty()) {
        const std::size_t end = output.find('\n');
        std::string_view line = output.substr(0, end);
        output = end == std::string_view::npos ? std::string_view() : output.substr(end + 1);
        while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.remove_suffix(1);
        if (line == wanted) return true;
    }
    return false;
}

}  // namespace calvorinth::bridge
