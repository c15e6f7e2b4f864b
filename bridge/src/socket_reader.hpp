#pragma once
// Reads a phone stream socket through a buffer: one system call brings in a packet's header
// and payload together (or several small packets) instead of one call for each part.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include <cstddef>
#include <memory>

namespace calvorinth::bridge {

class SocketReader {
public:
    static constexpr std::size_t kBufferBytes = 64 * 1024;

    explicit SocketReader(boost::asio::ip::tcp::socket& socket);

    // Fills `out` completely, or fails with the socket's error (eof when the stream ends).
    // Parts larger than half the buffer go straight from the socket into `out`.
    boost::asio::awaitable<boost::system::error_code> read(boost::asio::mutable_buffer out);

    // Bytes received but not yet read.
    std::size_t buffered() const { return end_ - begin_; }

private:
    boost::asio::ip::tcp::socket& socket_;
    std::unique_ptr<char[]> buffer_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
};

}  // namespace calvorinth::bridge
