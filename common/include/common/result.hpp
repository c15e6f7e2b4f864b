#pragma once
// Errors carried as values: nothing or a text, a value or a text.

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace calvorinth {

// Nothing on success, else the error's text.
using Error = std::optional<std::string>;

struct Failed {
    std::string text;
};

// A value or the error's text.
template <class T>
class Result {
public:
    Result(T value) : state_(std::move(value)) {}
    Result(Failed failed) : state_(std::move(failed)) {}

    bool ok() const { return state_.index() == 0; }
    const T& value() const { return std::get<0>(state_); }
    T& value() { return std::get<0>(state_); }
    const std::string& error() const { return std::get<1>(state_).text; }

private:
    std::variant<T, Failed> state_;
};

}  // namespace calvorinth
