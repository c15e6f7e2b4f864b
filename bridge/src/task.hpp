#pragma once
// A coroutine started on its own that others can cancel and wait for. Waiting never cancels
// the task: a waiter that is cancelled itself stops waiting, and the task runs on.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/steady_timer.hpp>

#include <exception>
#include <memory>

namespace calvorinth::bridge {

class Task {
public:
    // Starts `body` on `executor`.
    static std::shared_ptr<Task> spawn(const boost::asio::any_io_executor& executor,
                                       boost::asio::awaitable<void> body);

    explicit Task(const boost::asio::any_io_executor& executor);
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;

    // Asks the task to stop (terminal cancellation of what it awaits).
    void cancel();
    bool done() const { return done_; }
    // How the task ended: nothing, or its failure (a cancellation included).
    std::exception_ptr failure() const { return failure_; }
    // Completes once the task has ended.
    boost::asio::awaitable<void> join();

private:
    boost::asio::cancellation_signal signal_;
    boost::asio::steady_timer ended_;
    bool done_ = false;
    std::exception_ptr failure_;
};

}  // namespace calvorinth::bridge
