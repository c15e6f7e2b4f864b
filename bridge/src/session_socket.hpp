#pragma once
// The handler of /ws/{id}: attaches a browser window to its session.

#include "router.hpp"

namespace calvorinth::bridge {

boost::asio::awaitable<void> session_socket(RequestContext& context, boost::beast::tcp_stream& stream);

}  // namespace calvorinth::bridge
