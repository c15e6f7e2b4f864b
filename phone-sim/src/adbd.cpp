#include "adbd.hpp"

#include "adbd_child.hpp"
#include "adbd_transport.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace calvorinth::phonesim {

using adbd::run_collect;
using adbd::tracing;
using adbd::Transport;

// What the device announces: the shell protocol, `cmd` for installs, version 2 of stat.
constexpr const char* kFeatures = "shell_v2,cmd,stat_v2";

std::string device_banner(const std::string& product, const std::string& model, const std::string& device) {
    return "device::ro.product.name=" + product + ";ro.product.model=" + model + ";ro.product.device=" + device +
           ";features=" + kFeatures;
}

namespace {

// The phone in the simulator: its state as adb names it ("device", "offline", "unauthorized",
// or "gone" when it is not attached; "unknown" when the simulator did not answer, so that
// nothing is concluded), and how many times it was lost.
struct PhoneSeen {
    std::string state = "unknown";
    std::uint64_t losses = 0;
};

PhoneSeen phone_state(const AdbdOptions& options) {
    PhoneSeen phone;
    const auto output = options.state();
    if (!output) return phone;
    char state[32];
    unsigned long long losses = 0;
    if (std::sscanf(output->c_str(), "%31s %llu", state, &losses) != 2) return phone;
    phone.state = state;
    phone.losses = losses;
    return phone;
}

// Whether a new connection reaches the phone: only while it is on the network. A phone that
// adb gave up and that is back is attached again, as adb's connect would attach it.
std::optional<std::uint64_t> phone_answers(const AdbdOptions& options) {
    PhoneSeen phone = phone_state(options);
    if (phone.state == "gone") {
        std::string output;
        run_collect({options.adb, "connect", options.serial}, output);
        phone = phone_state(options);
    }
    if (phone.state != "device") return std::nullopt;
    return phone.losses;
}

}  // namespace

int run_adbd(const AdbdOptions& options) {
    std::signal(SIGPIPE, SIG_IGN);
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(options.port);
    int one = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (listener < 0 || ::inet_pton(AF_INET, options.host.c_str(), &address.sin_addr) != 1 ||
        ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 8) != 0) {
        std::fprintf(stderr, "phone-sim-ctl: adbd: cannot listen on %s:%u: %s\n", options.host.c_str(),
                     unsigned(options.port), std::strerror(errno));
        return 1;
    }
    std::printf("adbd %s listening on %s:%u\n", options.serial.c_str(), options.host.c_str(), unsigned(options.port));
    std::fflush(stdout);

    // The connections, each with the phone's count of losses when it was made: dropped when the
    // phone is lost in the simulator, also for a loss shorter than a check's interval.
    struct Connection {
        std::weak_ptr<Transport> transport;
        std::uint64_t losses = 0;
    };
    std::mutex mutex;
    std::vector<Connection> connections;
    std::thread([&] {
        for (;;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
            // Only connections older than the state read are dropped: a new one was made after
            // the phone was seen to answer.
            std::vector<Connection> checked;
            {
                std::lock_guard lock(mutex);
                std::erase_if(connections, [](const auto& c) { return c.transport.expired(); });
                checked = connections;
            }
            if (checked.empty()) continue;
            const PhoneSeen phone = phone_state(options);
            if (phone.state == "unknown") continue;
            const bool away = phone.state == "offline" || phone.state == "gone";
            for (auto& connection : checked) {
                if (!away && connection.losses == phone.losses) continue;
                if (tracing()) std::fprintf(stderr, "adbd: the phone was lost: a connection dropped\n");
                if (auto transport = connection.transport.lock()) transport->drop();
            }
        }
    }).detach();

    for (;;) {
        int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return 1;
        }
        const auto losses = phone_answers(options);
        if (!losses) {
            if (tracing()) std::fprintf(stderr, "adbd: the phone does not answer\n");
            ::close(fd);
            continue;
        }
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        auto transport = std::make_shared<Transport>(fd, options);
        {
            std::lock_guard lock(mutex);
            connections.push_back({transport, *losses});
        }
        std::thread([transport] { transport->run(); }).detach();
    }
}

}  // namespace calvorinth::phonesim
