#pragma once
// One HTTP exchange as the programs' download code describes it; performed on Windows by
// win::httpRequest (common/win/http.hpp), in tests by whatever stands in for it.

#include "common/result.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace calvorinth {

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::chrono::milliseconds timeout{1000};  // for the whole exchange
    std::size_t bodyLimit = 0;                // reading stops after this many bytes
    bool followRedirects = false;
    // When set, the body goes here piece by piece instead of into the reply; an error stops
    // the exchange with that text. It may be called after the exchange's time is up, until it
    // answers an error, so it owns what it writes to.
    std::function<Error(std::string_view piece)> sink;
};

struct HttpReply {
    int status = 0;
    std::string body;            // at most the request's bodyLimit bytes (empty with a sink)
    std::uint64_t bodySize = 0;  // bytes received, with or without a sink
};

}  // namespace calvorinth
