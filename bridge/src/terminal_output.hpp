#pragma once
// The start of a terminal's output: the shell announces its PTY device with
// ESC "]777;CV_TTY=" path BEL. The marker is cut out of what the browser sees and its path
// remembered; output is held back only until the first complete marker, or 4096 bytes.

#include <optional>
#include <string>
#include <string_view>

namespace calvorinth::bridge {

class TerminalOutput {
public:
    static constexpr std::size_t kLookLimit = 4096;

    // The bytes to send now for this chunk of shell output (possibly none yet).
    std::string take(std::string_view chunk);
    // What is still held when the output ends.
    std::string rest();

    bool looking() const { return looking_; }
    // "/dev/pts/N" once a marker held such a path; a marker with any other path is cut out
    // but gives none (the PTY size then cannot be changed).
    const std::optional<std::string>& pty_path() const { return pty_path_; }

private:
    bool looking_ = true;
    std::string held_;
    std::optional<std::string> pty_path_;
};

}  // namespace calvorinth::bridge
