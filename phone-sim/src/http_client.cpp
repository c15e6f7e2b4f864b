#include "http_client.hpp"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace calvorinth::phonesim {

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kSliceMs = 100;  // how often a waiting exchange asks whether to give up

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

class Exchange {
public:
    Exchange(int fd, const HttpLimits& limits, const std::function<bool()>& cancelled)
        : fd_(fd), limits_(limits), cancelled_(cancelled),
          deadline_(Clock::now() + std::chrono::milliseconds(limits.total_ms)) {}

    // Waits for `events` for at most `ms`; false with error_ set on time-out or cancellation.
    bool wait(short events, int ms, const char* timeout_text) {
        const auto until = std::min(deadline_, Clock::now() + std::chrono::milliseconds(ms));
        while (true) {
            if (cancelled_()) return fail("Canceled");
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
            if (left <= 0) return fail(timeout_text);
            pollfd p{fd_, events, 0};
            int n = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, kSliceMs)));
            if (n < 0 && errno != EINTR) return fail("poll failed");
            if (n > 0) return true;
        }
    }

    bool send_all(std::string_view data) {
        while (!data.empty()) {
            if (!wait(POLLOUT, limits_.read_ms, "Write timed out")) return false;
            ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (n <= 0) return fail("Broken pipe");
            data.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }

    // More bytes into the buffer; false at the end of the stream (eof_ set) or on failure.
    bool fill() {
        if (!wait(POLLIN, limits_.read_ms, "Read timed out")) return false;
        char chunk[32768];
        ssize_t n;
        do n = ::recv(fd_, chunk, sizeof chunk, 0);
        while (n < 0 && errno == EINTR);
        if (n < 0 && errno == EAGAIN) return true;
        if (n < 0) return fail("Connection reset");
        if (n == 0) {
            eof_ = true;
            return false;
        }
        buffer_.append(chunk, static_cast<std::size_t>(n));
        return true;
    }

    bool line(std::string& out, std::size_t max) {
        while (true) {
            auto end = buffer_.find("\r\n", pos_);
            if (end != std::string::npos) {
                if (end - pos_ > max) return fail("Invalid HTTP response");
                out = buffer_.substr(pos_, end - pos_);
                pos_ = end + 2;
                return true;
            }
            if (buffer_.size() - pos_ > max) return fail("Invalid HTTP response");
            if (!fill()) return eof_ ? fail("Unexpected end of stream") : false;
        }
    }

    bool take(std::size_t n, std::string& out) {
        while (buffer_.size() - pos_ < n)
            if (!fill()) return eof_ ? fail("Unexpected end of stream") : false;
        out.append(buffer_, pos_, n);
        pos_ += n;
        compact();
        return true;
    }

    bool rest(std::string& out) {
        while (true) {
            out.append(buffer_, pos_, std::string::npos);
            pos_ = buffer_.size();
            compact();
            if (out.size() > limits_.max_body) return fail("Frame too large");
            if (!fill()) return eof_;
        }
    }

    bool fail(const std::string& text) {
        error_ = text;
        return false;
    }

    const std::string& error() const { return error_; }
    std::size_t head_read() const { return pos_; }

private:
    void compact() {
        if (pos_ > 65536) {
            buffer_.erase(0, pos_);
            pos_ = 0;
        }
    }

    int fd_;
    const HttpLimits& limits_;
    const std::function<bool()>& cancelled_;
    Clock::time_point deadline_;
    std::string buffer_;
    std::size_t pos_ = 0;
    bool eof_ = false;
    std::string error_;
};

// Non-blocking connect within `limits.connect_ms`; -1 with `error` set otherwise.
int connect_within(std::uint16_t port, const HttpLimits& limits, const std::function<bool()>& cancelled,
                   std::string& error) {
    const std::string refused = "Connection refused";
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        error = refused;
        return -1;
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0 && errno != EINPROGRESS) {
        ::close(fd);
        error = refused;
        return -1;
    }
    HttpLimits connect_limits = limits;
    connect_limits.total_ms = limits.connect_ms;
    Exchange waiting(fd, connect_limits, cancelled);
    if (!waiting.wait(POLLOUT, limits.connect_ms, "connect timed out")) {
        ::close(fd);
        error = waiting.error();
        return -1;
    }
    int so_error = 0;
    socklen_t len = sizeof so_error;
    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &so_error, &len);
    if (so_error != 0) {
        ::close(fd);
        error = refused;
        return -1;
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

HttpReply exchange(int fd, const HttpRequest& request, const HttpLimits& limits,
                   const std::function<bool()>& cancelled) {
    HttpReply reply;
    Exchange x(fd, limits, cancelled);
    std::string head = request.method + " " + request.path + " HTTP/1.1\r\n";
    for (const auto& [name, value] : request.headers) head += name + ": " + value + "\r\n";
    if (request.body) head += "Content-Length: " + std::to_string(request.body->size()) + "\r\n";
    head += "\r\n";
    if (!x.send_all(head) || (request.body && !x.send_all(*request.body))) {
        reply.error = x.error();
        return reply;
    }
    std::string status_line;
    if (!x.line(status_line, limits.max_head)) {
        reply.error = x.error();
        return reply;
    }
    auto status = parse_status_line(status_line);
    if (!status) {
        reply.error = "Invalid HTTP response";
        return reply;
    }
    reply.answered = true;
    reply.status = *status;
    std::optional<std::size_t> content_length;
    bool chunked = false;
    while (true) {
        std::string header;
        if (!x.line(header, limits.max_head)) {
            reply.error = x.error();
            return reply;
        }
        if (header.empty()) break;
        if (x.head_read() > limits.max_head) {
            reply.error = "Invalid HTTP response";
            return reply;
        }
        auto colon = header.find(':');
        if (colon == std::string::npos) continue;
        const std::string name = lower(trim(std::string_view(header).substr(0, colon)));
        const std::string value = lower(trim(std::string_view(header).substr(colon + 1)));
        if (name == "content-length") {
            if (value.empty() || value.size() > 18 || value.find_first_not_of("0123456789") != std::string::npos) {
                reply.error = "Invalid HTTP response";
                return reply;
            }
            content_length = std::stoull(value);
        } else if (name == "transfer-encoding" && value.find("chunked") != std::string::npos) {
            chunked = true;
        }
    }
    // A failed status ends the exchange before its body, as the phone's client raises at once.
    if (reply.status < 200 || reply.status > 299) {
        reply.error = "HTTP " + std::to_string(reply.status);
        return reply;
    }
    if (reply.status == 204) return reply;
    if (chunked) {
        while (true) {
            std::string size_line;
            if (!x.line(size_line, 1024)) {
                reply.error = x.error();
                return reply;
            }
            const std::string digits = size_line.substr(0, size_line.find(';'));
            std::size_t size = 0;
            const std::string hex = std::string(trim(digits));
            if (hex.empty() || hex.size() > 15 || hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
                reply.error = "Invalid HTTP response";
                return reply;
            }
            size = std::stoull(hex, nullptr, 16);
            if (size == 0) break;
            if (reply.body.size() + size > limits.max_body) {
                reply.error = "Frame too large";
                return reply;
            }
            std::string crlf;
            if (!x.take(size, reply.body) || !x.take(2, crlf)) {
                reply.error = x.error();
                return reply;
            }
        }
        for (int trailers = 0;; ++trailers) {
            std::string trailer;
            if (trailers > 64 || !x.line(trailer, limits.max_head)) {
                reply.error = trailers > 64 ? "Invalid HTTP response" : x.error();
                return reply;
            }
            if (trailer.empty()) break;
        }
    } else if (content_length) {
        if (*content_length > limits.max_body) {
            reply.error = "Frame too large";
            return reply;
        }
        if (!x.take(*content_length, reply.body)) {
            reply.error = x.error();
            return reply;
        }
    } else if (!x.rest(reply.body)) {
        reply.error = x.error();
        return reply;
    }
    return reply;
}

}  // namespace

std::optional<int> parse_status_line(std::string_view line) {
    if (line.size() < 12 || line.substr(0, 7) != "HTTP/1." || line[8] != ' ') return std::nullopt;
    if (line.size() > 12 && line[12] != ' ') return std::nullopt;
    int status = 0;
    for (std::size_t i = 9; i < 12; ++i) {
        if (line[i] < '0' || line[i] > '9') return std::nullopt;
        status = status * 10 + (line[i] - '0');
    }
    if (status < 100) return std::nullopt;
    return status;
}

HttpReply http_exchange(std::uint16_t port, const HttpRequest& request, const HttpLimits& limits,
                        const std::function<bool()>& cancelled) {
    HttpReply reply;
    int fd = connect_within(port, limits, cancelled, reply.error);
    if (fd < 0) return reply;
    reply = exchange(fd, request, limits, cancelled);
    ::close(fd);
    return reply;
}

}  // namespace calvorinth::phonesim
