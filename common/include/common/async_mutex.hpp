#pragma once
// A first-in, first-out, non-reentrant mutex for coroutines on one io_context.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <deque>
#include <memory>

namespace calvorinth {

class AsyncMutex;

// Holds the mutex until destroyed or released; movable.
class AsyncLock {
public:
    AsyncLock() = default;
    explicit AsyncLock(AsyncMutex* mutex) : mutex_(mutex) {}
    AsyncLock(AsyncLock&& other) noexcept : mutex_(other.mutex_) { other.mutex_ = nullptr; }
    AsyncLock& operator=(AsyncLock&& other) noexcept;
    AsyncLock(const AsyncLock&) = delete;
    AsyncLock& operator=(const AsyncLock&) = delete;
    ~AsyncLock() { release(); }

    void release();
    bool owns() const { return mutex_ != nullptr; }

private:
    AsyncMutex* mutex_ = nullptr;
};

class AsyncMutex {
public:
    AsyncMutex() = default;
    AsyncMutex(const AsyncMutex&) = delete;
    AsyncMutex& operator=(const AsyncMutex&) = delete;

    // Waits in arrival order. A waiter whose coroutine is cancelled leaves the queue without
    // ever holding the mutex.
    boost::asio::awaitable<AsyncLock> lock();

    // Takes the mutex only when nobody holds it or waits for it.
    AsyncLock try_lock();

    bool locked() const { return locked_; }
    std::size_t waiting() const { return waiters_.size(); }

private:
    friend class AsyncLock;
    struct Waiter;
    void unlock();

    bool locked_ = false;
    std::deque<std::shared_ptr<Waiter>> waiters_;
};

}  // namespace calvorinth
