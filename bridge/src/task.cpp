#include "task.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace calvorinth::bridge {
namespace asio = boost::asio;

Task::Task(const asio::any_io_executor& executor) : ended_(executor, asio::steady_timer::time_point::max()) {}

std::shared_ptr<Task> Task::spawn(const asio::any_io_executor& executor, asio::awaitable<void> body) {
    auto task = std::make_shared<Task>(executor);
    asio::co_spawn(executor, std::move(body),
                   asio::bind_cancellation_slot(task->signal_.slot(), [task](std::exception_ptr failure) {
                       task->failure_ = failure;
                       task->done_ = true;
                       task->ended_.cancel();
                   }));
    return task;
}

void Task::cancel() {
    if (!done_) signal_.emit(asio::cancellation_type::terminal);
}

asio::awaitable<void> Task::join() {
    asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
    while (!done_) {
        co_await ended_.async_wait(asio::as_tuple(asio::use_awaitable));
        if (!done_ && state.cancelled() != asio::cancellation_type::none)
            throw boost::system::system_error(asio::error::operation_aborted);
    }
}

}  // namespace calvorinth::bridge
