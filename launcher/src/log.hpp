#pragma once
// launcher.log: "YYYY/MM/DD HH:MM:SS message", local time, one write per line so that several
// launcher processes can append to the same file.

#include "platform.hpp"

#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace calvorinth::launcher {

std::string logLine(const std::tm& local, std::string_view message);

class Log {
public:
    Log() = default;  // discards lines
    explicit Log(std::unique_ptr<AppendFile> file) : file_(std::move(file)) {}

    void line(std::string_view message);
    void close();

private:
    std::mutex mutex_;  // the child watcher logs from its own thread
    std::unique_ptr<AppendFile> file_;
};

}  // namespace calvorinth::launcher
