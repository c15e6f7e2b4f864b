#pragma once
// One HTTP/1.1 exchange over a fresh 127.0.0.1 connection, as a phone app's URL connection makes
// it: a connect time-out, a time-out on every read, a bounded head and body, and a caller that
// can give up at any moment.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace calvorinth::phonesim {

struct HttpRequest {
    std::string method;
    std::string path;
    std::vector<std::pair<std::string, std::string>> headers;  // sent in this order
    std::optional<std::string> body;  // sent with Content-Length, also when empty
};

struct HttpLimits {
    int connect_ms = 2500;
    int read_ms = 3000;          // each read
    int total_ms = 20000;        // the whole exchange, whatever the peer trickles
    std::size_t max_head = 65536;
    std::size_t max_body = 8 << 20;
};

struct HttpReply {
    bool answered = false;  // a status line came back
    int status = 0;
    std::string body;       // read only for 2xx replies
    std::string error;      // empty on success (a 2xx reply read whole)
};

// Connects to 127.0.0.1:port and exchanges one request; `cancelled` is asked every 100 ms.
HttpReply http_exchange(std::uint16_t port, const HttpRequest& request, const HttpLimits& limits,
                        const std::function<bool()>& cancelled);

// "HTTP/1.1 204 No Content" -> 204.
std::optional<int> parse_status_line(std::string_view line);

}  // namespace calvorinth::phonesim
