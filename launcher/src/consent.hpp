#pragma once
// Website consent, the preferred website, hand-over tickets and the JSON files behind them.

#include "link.hpp"
#include "log.hpp"
#include "platform.hpp"

#include "common/json.hpp"

#include <chrono>
#include <filesystem>
#include <string>

namespace calvorinth::launcher {

// Compact JSON (object keys sorted) through a temporary file of this writer's own
// ("<path>.<random>.tmp") and a rename, so that no reader ever sees half a file and two
// writers never share a temporary file. Folders are created as needed.
Error writeJSON(const std::filesystem::path& path, const json::value& value);
// The same for text that is already JSON.
Error writeJSONText(const std::filesystem::path& path, std::string_view text);

// Asks once per website whether it may control the phone's apps, and remembers the answer.
Error approve(Platform& platform, Log& log, const std::filesystem::path& stateDirectory, const linkRequest& request);

// The website the tray opens: the origin approved last, unless it is missing, invalid or local.
std::string preferredWebsite(const std::filesystem::path& stateDirectory);
std::string defaultWebsite();

// tickets/<state>.json for the bridge: {"created":<Unix seconds, ms resolution>,"origin":…}.
Error writeTicket(const std::filesystem::path& stateDirectory, const linkRequest& request,
                  std::chrono::system_clock::time_point now = std::chrono::system_clock::now());
std::string ticketJSON(std::chrono::system_clock::time_point created, std::string_view origin);

}  // namespace calvorinth::launcher
