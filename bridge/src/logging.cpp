#include "logging.hpp"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iostream>
#include <string>

namespace calvorinth::bridge::log {
namespace {

std::ofstream& file_stream() {
    static std::ofstream stream;
    return stream;
}

std::string timestamp() {
    auto now = std::chrono::system_clock::now();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &seconds);
#else
    localtime_r(&seconds, &local);
#endif
    char text[64];
    std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    std::snprintf(text + n, sizeof text - n, ",%03d", int(ms));
    return text;
}

void write(std::string_view level, std::string_view message) {
    std::string line = timestamp();
    line += ' ';
    line += level;
    line += ' ';
    line += message;
    line += '\n';
    std::cerr << line << std::flush;
    auto& out = file_stream();
    if (out.is_open()) out << line << std::flush;
}

}  // namespace

void open(const std::filesystem::path& file) {
    auto& stream = file_stream();
    if (stream.is_open()) stream.close();  // reopening an open stream would fail and keep the old file
    stream.clear();
    stream.open(file, std::ios::app | std::ios::binary);
}
void info(std::string_view message) { write("INFO", message); }
void warning(std::string_view message) { write("WARNING", message); }
void error(std::string_view message) { write("ERROR", message); }

}  // namespace calvorinth::bridge::log
