#include "log.hpp"

#include <chrono>
#include <cstdio>

namespace calvorinth::launcher {

std::string logLine(const std::tm& local, std::string_view message) {
    char stamp[80];
    std::snprintf(stamp, sizeof stamp, "%04d/%02d/%02d %02d:%02d:%02d ", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    std::string line = stamp;
    line.append(message);
    line.push_back('\n');
    return line;
}

void Log::line(std::string_view message) {
    std::lock_guard guard(mutex_);
    if (!file_) return;
    std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm local = *std::localtime(&now);  // under the mutex: localtime's buffer is shared
    file_->write(logLine(local, message));
}

void Log::close() {
    std::lock_guard guard(mutex_);
    file_.reset();
}

}  // namespace calvorinth::launcher
