#include "local_http.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>

namespace calvorinth::launcher::test {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;

struct LocalServer::Impl {
    asio::io_context io;
    tcp::acceptor acceptor{io};
    Responder respond;
    std::mutex mutex;
    std::vector<std::string> requests;
    std::thread thread;
    std::atomic<bool> stopping{false};

    void serve() {
        while (!stopping) {
            tcp::socket socket(io);
            boost::system::error_code ec;
            acceptor.accept(socket, ec);
            if (ec || stopping) return;
            std::string request;
            asio::read_until(socket, asio::dynamic_buffer(request), "\r\n\r\n", ec);
            if (ec) continue;
            std::size_t head = request.find("\r\n\r\n") + 4;
            std::size_t length = 0;
            auto at = request.find("Content-Length: ");
            if (at != std::string::npos && at < head) length = std::stoul(request.substr(at + 16));
            while (request.size() < head + length && !ec) {
                char chunk[4096];
                std::size_t n = socket.read_some(asio::buffer(chunk), ec);
                request.append(chunk, n);
            }
            {
                std::lock_guard guard(mutex);
                requests.push_back(request);
            }
            std::string reply = respond(request);
            asio::write(socket, asio::buffer(reply), ec);
            socket.shutdown(tcp::socket::shutdown_both, ec);
        }
    }
};

LocalServer::LocalServer(Responder respond) : impl_(std::make_unique<Impl>()) {
    impl_->respond = std::move(respond);
    tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
    impl_->acceptor.open(endpoint.protocol());
    impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
    impl_->acceptor.bind(endpoint);
    impl_->acceptor.listen();
    port_ = impl_->acceptor.local_endpoint().port();
    impl_->thread = std::thread([this] { impl_->serve(); });
}

LocalServer::~LocalServer() {
    impl_->stopping = true;
    // Wake the blocking accept with one last connection.
    boost::system::error_code ec;
    asio::io_context io;
    tcp::socket poke(io);
    poke.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), std::uint16_t(port_)), ec);
    impl_->thread.join();
}

std::vector<std::string> LocalServer::requests() {
    std::lock_guard guard(impl_->mutex);
    return impl_->requests;
}

std::string rawReply(int status, const std::string& body) {
    return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

Result<HttpReply> loopbackRequest(const HttpRequest& request, int port) {
    try {
        asio::io_context io;
        beast::tcp_stream stream(io);
        stream.expires_after(request.timeout);
        stream.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), std::uint16_t(port)));
        std::string target = request.url.substr(request.url.find('/', request.url.find("//") + 2));
        http::request<http::string_body> out(request.method == "POST" ? http::verb::post : http::verb::get, target, 11);
        out.set(http::field::host, "127.0.0.1");
        for (const auto& [name, value] : request.headers) out.set(name, value);
        out.body() = request.body;
        out.prepare_payload();
        http::write(stream, out);

        beast::flat_buffer buffer;
        http::response_parser<http::string_body> parser;
        parser.body_limit(boost::none);
        http::read_header(stream, buffer, parser);
        boost::system::error_code ec;
        while (!parser.is_done() && parser.get().body().size() < request.bodyLimit) {
            http::read_some(stream, buffer, parser, ec);
            if (ec == http::error::end_of_stream) break;
            if (ec) throw boost::system::system_error(ec);
        }
        HttpReply reply;
        reply.status = int(parser.get().result_int());
        reply.body = parser.get().body().substr(0, request.bodyLimit);
        return reply;
    } catch (const std::exception& error) {
        return Failed{error.what()};
    }
}

}  // namespace calvorinth::launcher::test
