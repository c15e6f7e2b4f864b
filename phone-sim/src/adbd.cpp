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
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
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

// The phone's state in the simulator as adb names it: "device", "offline", "unauthorized", or
// "gone" when it is not attached; "unknown" when the simulator did not answer, so that nothing
// is concluded.
std::string phone_state(const AdbdOptions& options) {
    const auto output = options.state();
    return output ? output->substr(0, output->find('\n')) : "unknown";
}

// Whether a new connection reaches the phone: only while it is on the network. A phone that
// is back after a loss is attached again, as adb's connect would attach it.
bool phone_answers(const AdbdOptions& options) {
    std::string state = phone_state(options);
    if (state == "gone") {
        std::string output;
        run_collect({options.adb, "connect", options.serial}, output);
        state = phone_state(options);
    }
    return state == "device";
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

    // The connections, dropped together when the phone is lost in the simulator.
    std::mutex mutex;
    std::vector<std::weak_ptr<Transport>> transports;
    std::thread([&] {
        for (;;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
            // Only connections older than the state read are dropped: a new one was made after
            // the phone was seen to answer.
            std::vector<std::weak_ptr<Transport>> checked;
            {
                std::lock_guard lock(mutex);
                std::erase_if(transports, [](const auto& t) { return t.expired(); });
                checked = transports;
            }
            if (checked.empty()) continue;
            const std::string state = phone_state(options);
            if (state != "offline" && state != "gone") continue;
            if (tracing()) std::fprintf(stderr, "adbd: the phone is %s: connections dropped\n", state.c_str());
            for (auto& weak : checked) {
                if (auto transport = weak.lock()) transport->drop();
            }
        }
    }).detach();

    for (;;) {
        int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return 1;
        }
        if (!phone_answers(options)) {
            if (tracing()) std::fprintf(stderr, "adbd: the phone does not answer\n");
            ::close(fd);
            continue;
        }
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        auto transport = std::make_shared<Transport>(fd, options);
        {
            std::lock_guard lock(mutex);
            transports.push_back(transport);
        }
        std::thread([transport] { transport->run(); }).detach();
    }
}

}  // namespace calvorinth::phonesim
