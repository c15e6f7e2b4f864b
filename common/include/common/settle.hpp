#pragma once
// Racing operations with awaitable_operators' `||` waits for the first branch that *succeeds*:
// a branch that throws does not end the race. Wrapping a branch in settle() turns its exception
// into a value, so whichever branch finishes first ends the race, and get() rethrows afterwards.

#include <boost/asio/awaitable.hpp>

#include <exception>
#include <optional>
#include <type_traits>

namespace calvorinth {

template <typename T>
struct Settled {
    std::optional<T> value;
    std::exception_ptr error;

    T get() && {
        if (error) std::rethrow_exception(error);
        return std::move(*value);
    }
};

template <typename T>
boost::asio::awaitable<Settled<T>> settle(boost::asio::awaitable<T> operation) {
    Settled<T> result;
    try {
        result.value.emplace(co_await std::move(operation));
    } catch (...) {
        result.error = std::current_exception();
    }
    co_return result;
}

}  // namespace calvorinth
