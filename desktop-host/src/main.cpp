// The desktop host: shows the primary monitor to the phone viewer and applies its input, on an
// ephemeral 127.0.0.1 port that it names in one line on standard output.
//
// Exit codes: 0 after an orderly stop; 2 for a bad environment; 3 when the listener cannot be
// opened; 4 when there is no desktop to show (no X display).

#include "host.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <cstdio>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

long parse_pid(const char* text) {
    if (!text || !*text || std::strlen(text) > 18) return 0;
    long value = 0;
    for (const char* p = text; *p; ++p) {
        if (*p < '0' || *p > '9') return 0;
        value = value * 10 + (*p - '0');
    }
    return value;
}

}  // namespace

int main() {
    namespace asio = boost::asio;
    using namespace calvorinth::desktop;
    const char* token = std::getenv("CALVORINTH_DESKTOP_TOKEN");
    if (!token || std::strlen(token) < 32) return 2;
    long pid = parse_pid(std::getenv("CALVORINTH_BRIDGE_PID"));
    if (pid <= 0) return 2;

    std::string error;
    auto desktop = open_desktop(pid, error);
    if (!desktop) return 4;

    asio::io_context io(1);
    asio::ip::tcp::acceptor acceptor(io);
    try {
        asio::ip::tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), 0);
        acceptor.open(endpoint.protocol());
        acceptor.bind(endpoint);
        acceptor.listen();
    } catch (const std::exception&) {
        return 3;
    }
    Host host(std::move(acceptor), token, *desktop);
    asio::co_spawn(io, host.watchdog(), asio::detached);
    asio::co_spawn(io, host.serve(), asio::detached);
#ifdef _WIN32
    _setmode(_fileno(stdout), _O_BINARY);  // one line feed, not a carriage return and line feed
#endif
    std::printf("{\"port\":%u}\n", static_cast<unsigned>(host.port()));
    std::fflush(stdout);
    try {
        io.run();
    } catch (const std::exception&) {
    }
    host.release();
    return 0;
}
