#pragma once
#include <filesystem>
#include <string_view>
#include <system_error>

namespace calvorinth {

// Writes `contents` to `temporary`, created anew and owner-only from the start (POSIX mode
// 0600; on Windows the folder's own access rules apply), then renames it over `target`, so readers never see a half-written
// file. The target's folder is created when missing. On failure the temporary file is removed.
std::error_code write_file_atomic(const std::filesystem::path& target, std::string_view contents,
                                  const std::filesystem::path& temporary);

// Same, with `<target>.tmp` as the temporary file.
std::error_code write_file_atomic(const std::filesystem::path& target, std::string_view contents);

// Reads a whole file; returns false on any error or when it holds more than `limit` bytes.
bool read_file(const std::filesystem::path& path, std::string& out, std::size_t limit = std::size_t(-1));

}  // namespace calvorinth
