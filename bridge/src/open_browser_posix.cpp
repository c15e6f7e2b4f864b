#include "open_browser.hpp"

#include "common/process.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <memory>

namespace calvorinth::bridge {
namespace asio = boost::asio;

void open_browser(const asio::any_io_executor& executor, const std::string& url) {
    ProcessOptions options;
    options.program = "/usr/bin/xdg-open";
    options.arguments = {url};
    options.stdout_sink = ProcessOptions::Sink::discard;
    options.stderr_sink = ProcessOptions::Sink::discard;
    std::shared_ptr<ChildProcess> child;
    try {
        child = ChildProcess::start(executor, options);
    } catch (const std::exception&) {
        return;  // no desktop to open a browser on
    }
    asio::co_spawn(executor, [child]() -> asio::awaitable<void> { co_await child->wait(); }, asio::detached);
}

}  // namespace calvorinth::bridge
