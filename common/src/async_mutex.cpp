#include "common/async_mutex.hpp"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>

namespace calvorinth {
namespace asio = boost::asio;

struct AsyncMutex::Waiter {
    explicit Waiter(const asio::any_io_executor& executor) : timer(executor, asio::steady_timer::time_point::max()) {}
    asio::steady_timer timer;
    bool granted = false;
};

AsyncLock& AsyncLock::operator=(AsyncLock&& other) noexcept {
    if (this != &other) {
        release();
        mutex_ = other.mutex_;
        other.mutex_ = nullptr;
    }
    return *this;
}

void AsyncLock::release() {
    if (mutex_) {
        mutex_->unlock();
        mutex_ = nullptr;
    }
}

asio::awaitable<AsyncLock> AsyncMutex::lock() {
    if (!locked_ && waiters_.empty()) {
        locked_ = true;
        co_return AsyncLock(this);
    }
    auto waiter = std::make_shared<Waiter>(co_await asio::this_coro::executor);
    waiters_.push_back(waiter);
    boost::system::error_code ec;
    co_await waiter->timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    if (waiter->granted) {
        AsyncLock lock(this);
        // The turn and the cancellation can arrive in the same round of the loop; a cancelled
        // waiter then passes the mutex on (the lock's destructor) instead of entering.
        auto state = co_await asio::this_coro::cancellation_state;
        if (state.cancelled() == asio::cancellation_type::none) co_return lock;
    } else {
        // Cancelled before our turn: leave the queue.
        waiters_.erase(std::remove(waiters_.begin(), waiters_.end(), waiter), waiters_.end());
    }
    throw boost::system::system_error(asio::error::operation_aborted);
}

AsyncLock AsyncMutex::try_lock() {
    if (locked_ || !waiters_.empty()) return AsyncLock();
    locked_ = true;
    return AsyncLock(this);
}

void AsyncMutex::unlock() {
    if (waiters_.empty()) {
        locked_ = false;
        return;
    }
    // Hand over directly, so nobody can overtake the first waiter.
    auto next = waiters_.front();
    waiters_.pop_front();
    next->granted = true;
    next->timer.cancel();
}

}  // namespace calvorinth
