#include "common/async_mutex.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

namespace calvorinth {
namespace {
namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

// Lets every other ready handler run a few times.
asio::awaitable<void> yield(int times = 5) {
    for (int i = 0; i < times; ++i) co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
}

// Takes the mutex, records `name`, gives others a chance to overtake, then releases it.
asio::awaitable<void> take_turn(AsyncMutex& mutex, std::vector<std::string>& order, std::string name) {
    AsyncLock lock = co_await mutex.lock();
    order.push_back(name);
    co_await yield();
    order.push_back(name + " done");
}

TEST(AsyncMutex, WaitersAreServedInArrivalOrderOneAtATime) {
    asio::io_context io;
    AsyncMutex mutex;
    std::vector<std::string> order;
    AsyncLock first = mutex.try_lock();
    ASSERT_TRUE(first.owns());
    for (const char* name : {"a", "b", "c", "d"}) asio::co_spawn(io, take_turn(mutex, order, name), asio::detached);
    io.poll();
    EXPECT_TRUE(order.empty());
    EXPECT_EQ(mutex.waiting(), 4u);

    first.release();
    // Handed straight to the first waiter: nobody can slip in before it has run.
    EXPECT_TRUE(mutex.locked());
    EXPECT_FALSE(mutex.try_lock().owns());
    asio::co_spawn(io, take_turn(mutex, order, "late"), asio::detached);
    io.run();

    EXPECT_EQ(order, (std::vector<std::string>{"a", "a done", "b", "b done", "c", "c done", "d", "d done", "late",
                                               "late done"}));
    EXPECT_FALSE(mutex.locked());
    EXPECT_EQ(mutex.waiting(), 0u);
}

TEST(AsyncMutex, IsNotReentrant) {
    asio::io_context io;
    AsyncMutex mutex;
    auto holder = [&]() -> asio::awaitable<bool> {
        AsyncLock lock = co_await mutex.lock();
        // A second lock by the same coroutine must wait; the yields win the race.
        auto again = co_await (mutex.lock() || yield());
        co_return again.index() == 0;
    };
    auto got_twice = asio::co_spawn(io, holder(), asio::use_future);
    io.run();
    EXPECT_FALSE(got_twice.get());
    EXPECT_FALSE(mutex.locked());
    EXPECT_EQ(mutex.waiting(), 0u);
}

// How a waiter's cancellation meets the holder's release.
enum class CancelTiming { before_release_runs, with_release_in_same_turn, after_release_in_same_turn };

class AsyncMutexCancel : public testing::TestWithParam<CancelTiming> {};

TEST_P(AsyncMutexCancel, CancelledWaiterLeavesTheQueueAndNeverHoldsTheMutex) {
    asio::io_context io;
    AsyncMutex mutex;
    std::vector<std::string> order;
    AsyncLock holder = mutex.try_lock();
    asio::cancellation_signal cancel;
    auto cancelled = asio::co_spawn(io, take_turn(mutex, order, "cancelled"),
                                    asio::bind_cancellation_slot(cancel.slot(), asio::use_future));
    auto next = asio::co_spawn(io, take_turn(mutex, order, "next"), asio::use_future);
    io.poll();
    ASSERT_EQ(mutex.waiting(), 2u);

    // Released and cancelled from the loop's own thread, as the bridge does.
    asio::post(io, [&] {
        switch (GetParam()) {
        case CancelTiming::before_release_runs:
            cancel.emit(asio::cancellation_type::all);
            asio::post(io, [&] {
                EXPECT_EQ(mutex.waiting(), 1u);
                holder.release();
            });
            break;
        case CancelTiming::with_release_in_same_turn:
            cancel.emit(asio::cancellation_type::all);
            holder.release();
            break;
        case CancelTiming::after_release_in_same_turn:
            holder.release();
            cancel.emit(asio::cancellation_type::all);
            break;
        }
    });
    io.run();

    EXPECT_THROW(cancelled.get(), boost::system::system_error);
    EXPECT_NO_THROW(next.get());
    EXPECT_EQ(order, (std::vector<std::string>{"next", "next done"}));
    EXPECT_FALSE(mutex.locked());
    EXPECT_EQ(mutex.waiting(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Timings, AsyncMutexCancel,
                         testing::Values(CancelTiming::before_release_runs, CancelTiming::with_release_in_same_turn,
                                         CancelTiming::after_release_in_same_turn));

TEST(AsyncMutex, TryLockTakesOnlyAFreeMutex) {
    AsyncMutex mutex;
    AsyncLock lock = mutex.try_lock();
    EXPECT_TRUE(lock.owns());
    EXPECT_TRUE(mutex.locked());
    EXPECT_FALSE(mutex.try_lock().owns());
    EXPECT_TRUE(mutex.locked());  // the failed attempt released nothing

    lock.release();
    EXPECT_FALSE(mutex.locked());
    EXPECT_TRUE(mutex.try_lock().owns());  // and the temporary released it again
    EXPECT_FALSE(mutex.locked());
}

TEST(AsyncMutex, LockReleasesExactlyOnceWhenMoved) {
    AsyncMutex first_mutex, second_mutex;
    AsyncLock a = first_mutex.try_lock();
    AsyncLock b = std::move(a);
    EXPECT_FALSE(a.owns());
    EXPECT_TRUE(b.owns());
    a.release();
    EXPECT_TRUE(first_mutex.locked());

    AsyncLock c = second_mutex.try_lock();
    c = std::move(b);  // drops the second mutex, takes over the first
    EXPECT_FALSE(second_mutex.locked());
    EXPECT_TRUE(first_mutex.locked());
    c.release();
    c.release();
    EXPECT_FALSE(first_mutex.locked());
    EXPECT_TRUE(first_mutex.try_lock().owns());
}

}  // namespace
}  // namespace calvorinth
