#include "socket_reader.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <cstring>

namespace calvorinth::bridge {
namespace asio = boost::asio;

SocketReader::SocketReader(asio::ip::tcp::socket& socket)
    : socket_(socket), buffer_(std::make_unique<char[]>(kBufferBytes)) {}

asio::awaitable<boost::system::error_code> SocketReader::read(asio::mutable_buffer out) {
    char* to = static_cast<char*>(out.data());
    std::size_t needed = out.size();
    while (needed > 0) {
        if (begin_ < end_) {
            const std::size_t taken = std::min(needed, end_ - begin_);
            std::memcpy(to, buffer_.get() + begin_, taken);
            begin_ += taken;
            to += taken;
            needed -= taken;
            continue;
        }
        begin_ = end_ = 0;
        if (needed > kBufferBytes / 2) {
            auto [ec, n] = co_await asio::async_read(socket_, asio::buffer(to, needed), asio::as_tuple(asio::use_awaitable));
            co_return ec;
        }
        auto [ec, n] = co_await socket_.async_read_some(asio::buffer(buffer_.get(), kBufferBytes),
                                                        asio::as_tuple(asio::use_awaitable));
        if (ec) co_return ec;
        end_ = n;
    }
    co_return boost::system::error_code();
}

}  // namespace calvorinth::bridge
