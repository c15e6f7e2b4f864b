#pragma once
// runtime.json in the launcher's state directory: tells the launcher how to stop this bridge.

#include <filesystem>
#include <string>
#include <system_error>

namespace calvorinth::bridge {

// {"pid", "token", "version"} through runtime.tmp, owner-only, atomically replacing the file.
std::error_code write_runtime_file(const std::filesystem::path& state_dir, long pid, const std::string& token);

// Removes runtime.json only when it still names `pid`; a newer bridge's file, or a missing or
// unreadable one, is left alone. Returns whether the file was removed.
bool remove_runtime_file(const std::filesystem::path& state_dir, long pid);

long current_process_id();

}  // namespace calvorinth::bridge
