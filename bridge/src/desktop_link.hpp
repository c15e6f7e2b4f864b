#pragma once
// Reads the launcher's hand-over tickets (tickets/<state>.json in the state directory).

#include <chrono>
#include <filesystem>
#include <optional>
#include <string_view>

namespace calvorinth::bridge {

class DesktopLink {
public:
    explicit DesktopLink(std::optional<std::filesystem::path> state_dir) : state_dir_(std::move(state_dir)) {}

    // True only when the ticket for `state` exists, matches `origin`, is fresh, and was taken
    // (moved away and deleted) by this call. Any failure leaves no trace.
    bool consume(std::string_view state, std::string_view origin) const;
    bool consume(std::string_view state, std::string_view origin, std::chrono::system_clock::time_point now) const;

private:
    std::optional<std::filesystem::path> state_dir_;
};

}  // namespace calvorinth::bridge
