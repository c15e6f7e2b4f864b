#include "terminal_output.hpp"

#include <algorithm>
#include <cctype>
#include <utility>

namespace calvorinth::bridge {
namespace {

constexpr std::string_view kMarker = "\x1b]777;CV_TTY=";

bool is_pts_path(std::string_view path) {
    constexpr std::string_view prefix = "/dev/pts/";
    if (path.substr(0, prefix.size()) != prefix) return false;
    const std::string_view digits = path.substr(prefix.size());
    return !digits.empty() && digits.size() <= 5 &&
           std::all_of(digits.begin(), digits.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; });
}

}  // namespace

std::string TerminalOutput::take(std::string_view chunk) {
    if (!looking_) return std::string(chunk);
    held_.append(chunk);
    const std::size_t start = held_.find(kMarker);
    const std::size_t bell = start == std::string::npos ? std::string::npos : held_.find('\x07', start + kMarker.size());
    if (bell != std::string::npos) {
        const std::string path = held_.substr(start + kMarker.size(), bell - start - kMarker.size());
        if (is_pts_path(path)) pty_path_ = path;
        held_.erase(start, bell + 1 - start);
        looking_ = false;
        return std::exchange(held_, {});
    }
    if (held_.size() > kLookLimit) {
        looking_ = false;
        return std::exchange(held_, {});
    }
    return {};
}

std::string TerminalOutput::rest() {
    looking_ = false;
    return std::exchange(held_, {});
}

}  // namespace calvorinth::bridge
