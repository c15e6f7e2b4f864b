#include "ipc.hpp"

#include "net.hpp"

#include <cstdlib>
#include <unistd.h>

namespace calvorinth::phonesim {

bool write_frame(int fd, char kind, std::string_view payload) {
    std::string header(1, kind);
    put_u32(header, static_cast<std::uint32_t>(payload.size()));
    header.append(payload);
    return write_all(fd, header);
}

std::optional<std::pair<char, std::string>> read_frame(int fd) {
    unsigned char header[5];
    if (!read_exact(fd, header, sizeof header)) return std::nullopt;
    std::uint32_t size = get_u32(header + 1);
    if (size > (64u << 20)) return std::nullopt;
    std::string payload(size, '\0');
    if (size > 0 && !read_exact(fd, payload.data(), size)) return std::nullopt;
    return std::make_pair(static_cast<char>(header[0]), std::move(payload));
}

std::string sim_home() {
    if (const char* home = std::getenv("PHONE_SIM_HOME"); home && *home) return home;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::string base = (runtime && *runtime) ? runtime : "/tmp";
    return base + "/calvorinth-phone-sim-" + std::to_string(::getuid());
}

std::string daemon_socket_path(const std::string& home) { return home + "/daemon.sock"; }

bool StringOutput::out(std::string_view text) {
    std::lock_guard lock(mutex_);
    stdout_text.append(text);
    return true;
}

bool StringOutput::err(std::string_view text) {
    std::lock_guard lock(mutex_);
    stderr_text.append(text);
    return true;
}

bool FrameOutput::send(char kind, std::string_view text) {
    std::lock_guard lock(mutex_);
    if (broken_) return false;
    if (text.empty()) return true;
    if (!write_frame(fd_, kind, text)) broken_ = true;
    return !broken_;
}

bool FrameOutput::out(std::string_view text) { return send(frame::out, text); }
bool FrameOutput::err(std::string_view text) { return send(frame::err, text); }

bool FrameOutput::exit(int status) {
    std::lock_guard lock(mutex_);
    if (broken_) return false;
    return write_frame(fd_, frame::exit, std::to_string(status));
}

bool FrameOutput::cancelled() {
    {
        std::lock_guard lock(mutex_);
        if (broken_) return true;
    }
    return !peer_alive(fd_);
}

}  // namespace calvorinth::phonesim
