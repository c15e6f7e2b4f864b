#pragma once
// The ways a handler reports that it could not do what was asked.

#include <stdexcept>
#include <string>

namespace calvorinth::bridge {

// A failure whose text is shown to the user: the frame answers 400 {"error": text}.
// `kind` names the category for the log line ("ValueError", "AdbError", ...).
class UserFailure : public std::runtime_error {
public:
    explicit UserFailure(const std::string& text, std::string kind = "ValueError")
        : std::runtime_error(text), kind_(std::move(kind)) {}
    const std::string& kind() const noexcept { return kind_; }

private:
    std::string kind_;
};

// An operation that ran past its time limit. It has no text of its own; the frame shows
// "Operasi melewati batas waktu.".
class Timeout : public UserFailure {
public:
    Timeout() : UserFailure("", "TimeoutError") {}
};

}  // namespace calvorinth::bridge
