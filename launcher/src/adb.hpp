#pragma once
// Finding adb.exe on the PC, or downloading the official Platform-Tools with the user's consent.

#include "constants.hpp"
#include "platform.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace calvorinth::launcher {

inline constexpr std::size_t kPlatformToolsLimit = 67'108'864;  // 64 MiB

// Where adb.exe may already be, in the order tried.
std::vector<std::filesystem::path> adbCandidates(Platform& platform, const std::filesystem::path& stateDirectory);

// The first candidate that exists and is not a folder; else, after the user agreed to the
// licence, the downloaded copy. Shows at most one question and downloads at most once.
Result<std::filesystem::path> adbPath(Platform& platform, const std::filesystem::path& stateDirectory,
                                      const Timing& timing = {});

std::string platformToolsURL();
// The download: GET, redirects followed, one deadline for the whole exchange, and reading
// stops one byte past the size limit.
HttpRequest platformToolsRequest(const Timing& timing);
std::string adbQuestion();

}  // namespace calvorinth::launcher
