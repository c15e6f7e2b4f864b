#pragma once
// The bridge's log: "<local date> <time>,<ms> <LEVEL> <message>" on standard error and appended
// to bridge.log in the bridge's folder.

#include <filesystem>
#include <string_view>

namespace calvorinth::bridge::log {

void open(const std::filesystem::path& file);
void info(std::string_view message);
void warning(std::string_view message);
void error(std::string_view message);

}  // namespace calvorinth::bridge::log
