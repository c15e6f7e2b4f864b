#pragma once
#include <boost/asio/any_io_executor.hpp>
#include <string>

namespace calvorinth::bridge {

// Opens `url` in the system's default browser; failures are ignored.
void open_browser(const boost::asio::any_io_executor& executor, const std::string& url);

}  // namespace calvorinth::bridge
