#pragma once
// Google's Platform-Tools for a bridge started by hand: the checked unpacking of the Windows
// archive and putting the new folder in place without ever losing the one that was there.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace calvorinth::bridge {

inline constexpr std::uint64_t kPlatformToolsDownloadLimit = 150ull << 20;
inline constexpr std::uint64_t kPlatformToolsUnpackedLimit = 500ull << 20;
inline constexpr std::size_t kPlatformToolsEntryLimit = 2000;

// Validates every entry of the archive (count, sizes, names, links, duplicates, the required
// files, every checksum) before anything is written, then extracts it into `destination`.
// Returns destination/platform-tools. Throws UserFailure with the console's text.
std::filesystem::path unpack_platform_tools(const std::filesystem::path& archive,
                                            const std::filesystem::path& destination);

// Moves `unpacked` (a complete platform-tools folder) to tools/platform-tools. An existing folder
// is first moved aside to tools/platform-tools-replaced-<stamp>; if the new one cannot be put in
// place, the old one is moved back before the failure is reported. Returns the new folder.
std::filesystem::path install_platform_tools(const std::filesystem::path& tools, const std::filesystem::path& unpacked,
                                             const std::string& stamp);

}  // namespace calvorinth::bridge
