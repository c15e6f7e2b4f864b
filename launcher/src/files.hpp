#pragma once
// File helpers with the launcher's permission rules: folders and executables owner-only
// (0700), data files owner read/write (0600). On Windows the modes only keep files writable.

#include "common/result.hpp"

#include <filesystem>
#include <string_view>
#include <system_error>

namespace calvorinth::launcher {

enum class FileMode { data, executable };

// Creates the folder and every missing parent, each new one owner-only.
Error makeDirectories(const std::filesystem::path& path);

// Creates or truncates the file and writes all bytes.
Error writeFile(const std::filesystem::path& path, std::string_view bytes, FileMode mode = FileMode::data);

// Removes a file or folder with everything in it; errors are ignored.
void removeAll(const std::filesystem::path& path);

// The path names something that exists and is not a folder.
bool isFileNotDirectory(const std::filesystem::path& path);

// The error text shown to the user for a failed file operation.
std::string errorText(const std::error_code& ec, const std::filesystem::path& path);

}  // namespace calvorinth::launcher
