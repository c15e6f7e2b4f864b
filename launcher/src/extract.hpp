#pragma once
// Guarded extraction of an archive in memory into a folder of the caller's own.

#include "common/result.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace calvorinth::launcher {

inline constexpr std::uint64_t kZipTotalLimit = 419'430'400;  // 400 MiB declared in all
inline constexpr std::uint64_t kZipEntryLimit = 157'286'400;  // 150 MiB declared per entry
inline constexpr std::size_t kZipEntryCountLimit = 10'000;       // the package holds a few hundred

// The entry name made relative and lexically clean, with "/" between elements: backslashes
// count as separators, "." elements and repeated separators go, ".." cancels the element
// before it. An empty result is ".".
std::string cleanZipPath(std::string_view name);

// Entries are checked one by one, in the order of the central directory: a refused entry
// stops the extraction, and the entries before it are already on disk. Besides the names that
// leave the folder, names Windows cannot hold are refused: not UTF-8, a device name or an
// element ending in a dot or space, or one that differs from an earlier entry only in case.
Error extractZip(std::string_view archive, const std::filesystem::path& destination);

}  // namespace calvorinth::launcher
