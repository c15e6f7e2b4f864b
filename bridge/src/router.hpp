#pragma once
// The route table: method and path pattern to handler. Patterns are literal segments and
// `{name}` segments that match one non-empty segment; literal routes win over patterns.

#include "common/json.hpp"
#include "protect.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>

#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace calvorinth::bridge {

class Bridge;

using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

// A plain HTTP refusal (404, 405, 413) that passes through the frame unchanged.
class HttpRefusal : public std::runtime_error {
public:
    HttpRefusal(http::status status, const std::string& text) : std::runtime_error(text), status_(status) {}
    http::status status() const { return status_; }

private:
    http::status status_;
};

struct RequestContext {
    Bridge& bridge;
    Request& request;
    const RequestFacts& facts;
    std::vector<std::string> params;

    // The body parsed as a JSON object. Invalid JSON fails with the parser's message; JSON that
    // is not an object fails with "Permintaan tidak valid.".
    json::object json_body() const;
};

using Handler = std::function<boost::asio::awaitable<Response>(RequestContext&)>;

// The body of an upload, read piece by piece as it arrives instead of whole into memory.
class BodyReader {
public:
    virtual ~BodyReader() = default;
    // The next piece of the body (at most 64 KiB); empty once the body has ended. Throws
    // boost::system::system_error when the connection breaks or the client stays silent
    // past the server's body time.
    virtual boost::asio::awaitable<std::string_view> next() = 0;
};
// A route that reads its own body: the server's 8192-byte body limit does not apply, the
// handler bounds what it reads.
using UploadHandler = std::function<boost::asio::awaitable<Response>(RequestContext&, BodyReader&)>;
// Takes over the connection for a WebSocket upgrade.
using SocketHandler = std::function<boost::asio::awaitable<void>(RequestContext&, boost::beast::tcp_stream&)>;

Response json_reply(const json::value& body, http::status status = http::status::ok);
Response text_reply(http::status status, std::string_view text, std::string_view content_type = "text/plain; charset=utf-8");

class Router {
public:
    void add(http::verb method, std::string pattern, Handler handler);
    void add_socket(std::string pattern, SocketHandler handler);
    void add_upload(http::verb method, std::string pattern, UploadHandler handler);

    struct Match {
        const Handler* handler = nullptr;
        const SocketHandler* socket = nullptr;
        const UploadHandler* upload = nullptr;
        std::vector<std::string> params;
    };
    // GET routes also answer HEAD. No match: both pointers null.
    Match find(http::verb method, std::string_view path, bool upgrade) const;

private:
    struct Route {
        http::verb method;
        std::vector<std::string> segments;
        bool literal;
        Handler handler;
        SocketHandler socket;
        UploadHandler upload;
    };
    std::vector<Route> routes_;
};

}  // namespace calvorinth::bridge
