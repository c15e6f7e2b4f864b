// The platform-free part of the child-process layer.
#include "common/process.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/multiple_exceptions.hpp>
#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <array>
#include <exception>

namespace calvorinth {
namespace asio = boost::asio;

namespace {

using ReadMember = asio::awaitable<std::size_t> (ChildProcess::*)(asio::mutable_buffer);

// Past the limit the child is killed, which ends the other stream too; `overflow` tells.
asio::awaitable<void> collect(ChildProcess& child, ReadMember read, std::string& into, std::size_t limit,
                              bool& overflow) {
    std::array<char, 64 * 1024> chunk;
    for (;;) {
        std::size_t n = co_await (child.*read)(asio::buffer(chunk));
        if (n == 0) co_return;
        if (n > limit - into.size()) {
            overflow = true;
            child.kill();
            co_return;
        }
        // Grown by hand so that the capacity never passes the limit.
        if (into.size() + n > into.capacity())
            into.reserve(std::min(limit, std::max(into.size() + n, into.capacity() * 2)));
        into.append(chunk.data(), n);
    }
}

}  // namespace

OutputTooLarge::OutputTooLarge(std::size_t limit)
    : std::runtime_error("output longer than " + std::to_string(limit) + " bytes"), limit_(limit) {}

asio::awaitable<ProcessOutput> run_to_completion(ProcessOptions options, std::size_t output_limit) {
    using namespace asio::experimental::awaitable_operators;
    options.stdout_sink = ProcessOptions::Sink::pipe;
    options.stderr_sink = ProcessOptions::Sink::pipe;
    options.stdin_pipe = false;  // `input` or the null device: nobody else could close a pipe

    // Cancellation or an error unwinds through `child`, whose destructor kills and reaps it.
    auto child = ChildProcess::start(co_await asio::this_coro::executor, options);
    ProcessOutput result;
    bool overflow = false;
    // Both readers end once the child has ended and its buffered output is read, so input is
    // fed, both streams drain and the exit is awaited all at the same time.
    try {
        co_await (collect(*child, &ChildProcess::read_stdout, result.out, output_limit, overflow) &&
                  collect(*child, &ChildProcess::read_stderr, result.err, output_limit, overflow));
    } catch (const asio::multiple_exceptions& both) {
        // A cancellation stops both readers; the caller sees it once, as operation_aborted.
        std::rethrow_exception(both.first_exception());
    }
    result.exit_code = co_await child->wait();
    if (overflow) throw OutputTooLarge(output_limit);
    co_return result;
}

std::string quote_windows_argument(const std::string& argument) {
    if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string::npos) return argument;
    // Backslashes are literal except in front of a quote, where each needs doubling; the closing
    // quote counts as such a place.
    std::string quoted = "\"";
    std::size_t backslashes = 0;
    for (char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            quoted.append(backslashes * 2 + 1, '\\');
        } else {
            quoted.append(backslashes, '\\');
        }
        backslashes = 0;
        quoted.push_back(c);
    }
    quoted.append(backslashes * 2, '\\');
    quoted.push_back('"');
    return quoted;
}

}  // namespace calvorinth
