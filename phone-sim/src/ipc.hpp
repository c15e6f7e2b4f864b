#pragma once
// How the `adb` command, the phone shell and `phone-sim-ctl` talk to the simulator daemon:
// frames of [kind u8][length u32 BE][payload] over the Unix socket in the state folder.

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace calvorinth::phonesim {

namespace frame {
constexpr char request = 'R';  // client -> daemon: JSON request
constexpr char out = 'O';      // daemon -> client: standard output bytes
constexpr char err = 'E';      // daemon -> client: standard error bytes
constexpr char exit = 'X';     // daemon -> client: exit status (decimal text); the last frame
}  // namespace frame

bool write_frame(int fd, char kind, std::string_view payload);
// Next frame, or nothing at end of stream / on error.
std::optional<std::pair<char, std::string>> read_frame(int fd);

// The state folder: PHONE_SIM_HOME, else ($XDG_RUNTIME_DIR or /tmp)/calvorinth-phone-sim-<uid>.
std::string sim_home();
std::string daemon_socket_path(const std::string& home);

// Where a command writes its output. Implementations are thread-safe.
class Output {
public:
    virtual ~Output() = default;
    virtual bool out(std::string_view text) = 0;
    virtual bool err(std::string_view text) = 0;
    // True once whoever runs the command has gone (the adb process ended).
    virtual bool cancelled() = 0;
};

// Collects output in memory (command substitution, tests).
class StringOutput : public Output {
public:
    bool out(std::string_view text) override;
    bool err(std::string_view text) override;
    bool cancelled() override { return false; }
    std::string stdout_text;
    std::string stderr_text;

private:
    std::mutex mutex_;
};

// Sends output as frames over a daemon connection.
class FrameOutput : public Output {
public:
    explicit FrameOutput(int fd) : fd_(fd) {}
    bool out(std::string_view text) override;
    bool err(std::string_view text) override;
    bool cancelled() override;
    bool exit(int status);

private:
    bool send(char kind, std::string_view text);
    int fd_;
    bool broken_ = false;
    std::mutex mutex_;
};

}  // namespace calvorinth::phonesim
