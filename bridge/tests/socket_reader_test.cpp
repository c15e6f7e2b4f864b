// The buffered reader of the phone's stream sockets: records come out whole and in order
// however the stream is cut into segments, large parts bypass the buffer, and the end of the
// stream is reported.
#include "socket_reader.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

using namespace calvorinth::bridge;
namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

struct Pair {
    asio::io_context io;
    tcp::socket reading{io};
    tcp::socket writing{io};
    Pair() {
        tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
        writing.connect(acceptor.local_endpoint());
        acceptor.accept(reading);
        writing.set_option(tcp::no_delay(true));
    }
};

std::string pattern(std::size_t size, char seed) {
    std::string text(size, '\0');
    for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>(seed + i * 7);
    return text;
}

// Writes `stream` in pieces of the given sizes (the last repeats), pausing between them so
// the reader sees them as separate segments, then closes the writing side.
std::thread write_in_pieces(tcp::socket& socket, std::string stream, std::vector<std::size_t> pieces) {
    return std::thread([&socket, stream = std::move(stream), pieces = std::move(pieces)] {
        std::size_t at = 0, index = 0;
        while (at < stream.size()) {
            const std::size_t size = std::min(pieces[std::min(index++, pieces.size() - 1)], stream.size() - at);
            asio::write(socket, asio::buffer(stream.data() + at, size));
            at += size;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        socket.shutdown(tcp::socket::shutdown_send);
    });
}

// Reads parts of the given sizes until the stream ends; the bytes read, and how it ended.
std::pair<std::string, boost::system::error_code> read_parts(Pair& pair, std::vector<std::size_t> sizes) {
    std::string got;
    boost::system::error_code ended;
    asio::co_spawn(
        pair.io,
        [&]() -> asio::awaitable<void> {
            SocketReader reader(pair.reading);
            for (std::size_t i = 0;; ++i) {
                std::string part(sizes[i % sizes.size()], '\0');
                ended = co_await reader.read(asio::buffer(part));
                if (ended) co_return;
                got += part;
            }
        },
        asio::detached);
    pair.io.run();
    return {got, ended};
}

TEST(SocketReader, RecordsComeOutWholeHoweverTheStreamIsCut) {
    struct Case {
        const char* name;
        std::vector<std::size_t> parts;   // what the reader asks for, in turn
        std::vector<std::size_t> pieces;  // how the writer cuts the stream
        std::size_t total;
    };
    const Case cases[] = {
        {"small records in one segment", {12, 40}, {100000}, 52 * 200},
        {"headers split across segments", {12, 300}, {5, 3, 11, 700}, 312 * 40},
        {"a segment per byte", {12, 20}, {1}, 32 * 6},
        {"large payloads straight into the frame", {12, 200000}, {40000}, 200012 * 3},
        {"buffered bytes then a large part", {12, 5, 100000}, {30, 100000}, 100017 * 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pair pair;
        const std::string stream = pattern(c.total, static_cast<char>(c.total));
        std::thread writer = write_in_pieces(pair.writing, stream, c.pieces);
        auto [got, ended] = read_parts(pair, c.parts);
        writer.join();
        EXPECT_EQ(ended, asio::error::eof);
        ASSERT_EQ(got.size(), stream.size());
        EXPECT_TRUE(got == stream) << "the bytes changed or came out of order";
    }
}

// A stream that ends inside a part reports the end, not a short part.
TEST(SocketReader, AStreamEndingInsideAPartIsReported) {
    for (const std::size_t part : {std::size_t(100), std::size_t(100000)}) {
        SCOPED_TRACE(part);
        Pair pair;
        std::thread writer = write_in_pieces(pair.writing, pattern(part / 2, 'a'), {part});
        auto [got, ended] = read_parts(pair, {part});
        writer.join();
        EXPECT_EQ(ended, asio::error::eof);
        EXPECT_TRUE(got.empty());
    }
}

}  // namespace
