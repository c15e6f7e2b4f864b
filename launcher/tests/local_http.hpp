#pragma once
// A loopback HTTP peer for the tests: a server that answers each request with a canned raw
// reply, and the client that the fake platform uses in place of WinHTTP.

#include "platform.hpp"

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace calvorinth::launcher::test {

// Serves on 127.0.0.1 (a free port) until destroyed. `respond` gets the raw request (head and
// body) and returns the raw reply bytes; the connection is closed after each reply.
class LocalServer {
public:
    using Responder = std::function<std::string(const std::string& request)>;
    explicit LocalServer(Responder respond);
    ~LocalServer();

    int port() const { return port_; }
    std::vector<std::string> requests();  // raw, in arrival order

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    int port_ = 0;
};

// "HTTP/1.1 <status> X" with Content-Length and the body.
std::string rawReply(int status, const std::string& body);

// Plain HTTP/1.1 over loopback with a whole-exchange time-out; reads at most bodyLimit body bytes.
Result<HttpReply> loopbackRequest(const HttpRequest& request, int port);

}  // namespace calvorinth::launcher::test
