#pragma once
// Recognising a running bridge of this version that belongs to a launcher.

#include "constants.hpp"
#include "platform.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace calvorinth::launcher {

inline constexpr std::size_t kHealthReadLimit = 2048;

struct HealthReply {
    std::string app;
    std::string version;
    bool desktop = false;
};

// The first JSON value of the reply's first bytes, members matched without regard to case.
// Nothing when it does not decode (also when the limit cut it).
std::optional<HealthReply> readHealth(std::string_view body);

// GET /api/health answers as a launcher's bridge of this version.
bool healthy(Platform& platform, const Timing& timing = {});

// The "token" of runtime.json in the state directory; empty when missing.
std::string readSessionToken(const std::filesystem::path& stateDirectory);

std::string bridgeURL(std::string_view path);

}  // namespace calvorinth::launcher
