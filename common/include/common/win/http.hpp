#pragma once
#include "common/http_request.hpp"

namespace calvorinth::win {

// One HTTP exchange over WinHTTP. The time-out covers the whole exchange; HTTPS certificates
// are checked against the system's roots; loopback requests never use a proxy.
Result<HttpReply> winHttpRequest(const HttpRequest& request);

}  // namespace calvorinth::win
