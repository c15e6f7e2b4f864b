#pragma once
// One connection of the simulated phone's ADB daemon: the transport protocol's messages, the
// streams the host opens on it (and those the device opens back, for reverse tunnels), and the
// reverse tunnels themselves.

#include "adb_packet.hpp"
#include "adbd.hpp"
#include "net.hpp"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include <sys/socket.h>
#include <unistd.h>

namespace calvorinth::phonesim::adbd {

using adb::Message;

// PHONE_SIM_ADBD_TRACE=1: every message sent and received, on standard error.
bool tracing();

class Transport;

// One stream opened by the host. Host data is queued and consumed on the stream's own thread,
// which then acknowledges it, so the transport's reader never blocks on a slow consumer.
class Stream : public std::enable_shared_from_this<Stream> {
public:
    // `remote` 0: a stream the device opens, connected once the host acknowledges it.
    Stream(std::shared_ptr<Transport> transport, std::uint32_t local, std::uint32_t remote)
        : transport_(std::move(transport)), local_(local), remote_(remote) {}
    virtual ~Stream() = default;

    std::uint32_t local() const { return local_; }
    virtual void start() = 0;
    void deliver(std::string data);
    void okay(std::uint32_t remote);
    void closed_by_host();

protected:
    // Host data, on the stream's thread; false ends the stream.
    virtual bool consume(std::string_view data) = 0;
    virtual void host_closed() {}
    // Sends device data in payloads the host accepts, each after the previous was acknowledged.
    bool send(std::string_view data);
    void finish();
    std::uint32_t remote() {
        std::lock_guard lock(mutex_);
        return remote_;
    }

    std::shared_ptr<Transport> transport_;

private:
    void pump();

    const std::uint32_t local_;
    std::uint32_t remote_;  // under mutex_
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::string> inbox_;
    bool pumping_ = false;
    bool close_after_pump_ = false;  // the host closed while its data was still being consumed
    bool host_gone_ = false;
    bool ready_ = true;  // no write waiting for its acknowledgement
    bool closed_ = false;
    bool finished_ = false;
};

class Transport : public std::enable_shared_from_this<Transport> {
public:
    Transport(int fd, const AdbdOptions& options) : fd_(fd), options_(options) {}
    ~Transport() { ::close(fd_); }

    void run();
    // The phone left the network: the connection breaks as a dropped Wi-Fi link would.
    void drop() { ::shutdown(fd_, SHUT_RDWR); }
    bool send(const Message& message) {
        std::lock_guard lock(write_mutex_);
        if (tracing()) {
            std::fprintf(stderr, "adbd: sent %.4s %u %u (%zu bytes)\n", reinterpret_cast<const char*>(&message.command),
                         message.arg0, message.arg1, message.payload.size());
        }
        return write_all(fd_, adb::encode(message));
    }
    std::uint32_t max_payload() const { return max_payload_; }
    const AdbdOptions& options() const { return options_; }
    // A connection the device opens to `destination` on the host ("tcp:PORT").
    void open_to_host(int fd, const std::string& destination);
    void forget(std::uint32_t local) {
        std::lock_guard lock(streams_mutex_);
        streams_.erase(local);
    }

private:
    bool read_message(adb::Header& header, std::string& payload);
    void open_stream(std::uint32_t remote, std::string service);
    std::string reverse(const std::string& request);
    void remove_reverse(const std::string& device_spec);
    std::shared_ptr<Stream> find(std::uint32_t local) {
        std::lock_guard lock(streams_mutex_);
        auto it = streams_.find(local);
        return it == streams_.end() ? nullptr : it->second;
    }

    const int fd_;
    const AdbdOptions& options_;
    std::mutex write_mutex_;
    std::mutex streams_mutex_;
    std::map<std::uint32_t, std::shared_ptr<Stream>> streams_;
    std::atomic<std::uint32_t> next_local_{1};
    // Reverse tunnels of this connection: the phone's side (tcp:PORT) is the simulator's, joined
    // to a listener of this daemon whose connections travel to the host through the transport.
    // The listening socket is closed when neither its accept loop nor a removal still uses it,
    // so shutting it down never reaches a descriptor number reused since.
    struct Listener {
        explicit Listener(int fd) : fd(fd) {}
        ~Listener() { ::close(fd); }
        Listener(const Listener&) = delete;
        Listener& operator=(const Listener&) = delete;
        const int fd;
        bool open = true;  // under opening_mutex_
    };
    struct Reverse {
        std::string host_spec;
        std::shared_ptr<Listener> listener;
    };
    std::mutex reverses_mutex_;
    // A reverse connection's OPEN and the removal of its tunnel never cross: once the host has
    // been told the tunnel is gone, no connection of it is opened to the host.
    std::mutex opening_mutex_;
    std::map<std::string, Reverse> reverses_;
    std::uint32_t version_ = adb::kVersionMin;
    std::uint32_t max_payload_ = 4096;
    bool online_ = false;
};

}  // namespace calvorinth::phonesim::adbd
