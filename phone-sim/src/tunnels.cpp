#include "tunnels.hpp"

#include "net.hpp"
#include "scrcpy_server.hpp"

#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace calvorinth::phonesim {

namespace {

void pump(int from, int to) {
    char buffer[16384];
    while (true) {
        ssize_t n = ::read(from, buffer, sizeof buffer);
        if (n <= 0 || !write_all(to, buffer, static_cast<std::size_t>(n))) break;
    }
    ::shutdown(to, SHUT_WR);
    ::shutdown(from, SHUT_RD);
}

void join_sockets(int a, int b) {
    std::thread([a, b] {
        std::thread back(pump, b, a);
        pump(a, b);
        back.join();
        ::close(a);
        ::close(b);
    }).detach();
}

template <typename Handle>
void accept_loop(std::shared_ptr<Listener> listener, Handle handle) {
    std::thread([listener, handle] {
        while (!listener->closed) {
            int fd = ::accept4(listener->fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                if (errno == EINTR || errno == ECONNABORTED) continue;
                break;
            }
            handle(fd);
        }
        ::close(listener->fd);
    }).detach();
}

}  // namespace

void start_forward_acceptor(State& state, std::shared_ptr<Listener> listener) {
    accept_loop(listener, [&state, weak = std::weak_ptr<Listener>(listener)](int fd) {
        std::shared_ptr<ServerSession> server;
        {
            auto lock = state.lock();
            auto self = weak.lock();
            for (const auto& f : state.forwards) {
                if (f.listener != self) continue;
                PhoneState* phone = state.phone(f.serial);
                const std::string prefix = "localabstract:";
                if (phone && phone->connected && f.remote.rfind(prefix, 0) == 0) {
                    auto it = phone->listening.find(f.remote.substr(prefix.size()));
                    if (it != phone->listening.end()) server = it->second.lock();
                }
            }
        }
        if (!server || !server->offer(fd)) ::close(fd);
    });
}

void start_reverse_acceptor(State& state, std::shared_ptr<Listener> listener) {
    accept_loop(listener, [&state, weak = std::weak_ptr<Listener>(listener)](int fd) {
        int port = -1;
        {
            auto lock = state.lock();
            auto self = weak.lock();
            for (const auto& r : state.reverses)
                if (r.listener == self && r.local.rfind("tcp:", 0) == 0) port = std::atoi(r.local.c_str() + 4);
        }
        int pc = port > 0 && port < 65536 ? connect_loopback(static_cast<std::uint16_t>(port)) : -1;
        if (pc < 0) {
            ::close(fd);
            return;
        }
        join_sockets(fd, pc);
    });
}

}  // namespace calvorinth::phonesim
