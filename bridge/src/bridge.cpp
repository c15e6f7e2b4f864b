#include "bridge.hpp"

#include "adb_setup.hpp"
#include "constants.hpp"
#include "failure.hpp"

#include <cstdlib>

namespace calvorinth::bridge {
namespace asio = boost::asio;
namespace fs = std::filesystem;

BridgeConfig BridgeConfig::from_environment(const fs::path& root) {
    BridgeConfig config;
    config.root = root;
    config.adb = locate_adb(root, AdbEnvironment::from_process());
    const char* desktop = std::getenv("KOVANE_DESKTOP");
    const char* state = std::getenv("KOVANE_STATE_DIR");
    if (desktop && std::string_view(desktop) == "1" && state && *state) config.state_dir = fs::path(state);
    const char* no_browser = std::getenv("KOVANE_NO_BROWSER");
    config.open_browser = !(no_browser && std::string_view(no_browser) == "1");
    return config;
}

Bridge::Bridge(asio::any_io_executor executor, BridgeConfig config, std::string token)
    : executor_(std::move(executor)),
      config_(std::move(config)),
      token_(std::move(token)),
      adb_(config_.adb),
      desktop_link_(config_.state_dir) {}

asio::awaitable<void> Bridge::ensure_server() {
    if (serial.empty()) throw UserFailure(std::string(text::kNoPhone));
    auto held = co_await server_lock.lock();
    if (uploaded.contains(serial)) co_return;
    const std::string phone = serial;
    co_await adb_.run(arguments("-s", phone, "push", (config_.root / std::string(kServerComponent)).string(),
                                kServerOnPhone),
                      40s);
    uploaded.insert(phone);
}

std::vector<std::string> Bridge::shell_args(const std::vector<std::string>& options) const {
    std::vector<std::string> args = {"-s",
                                     serial,
                                     "shell",
                                     "CLASSPATH=" + std::string(kServerOnPhone),
                                     "app_process",
                                     "/",
                                     std::string(kServerClass),
                                     std::string(kScrcpyVersion)};
    args.insert(args.end(), options.begin(), options.end());
    return args;
}

asio::awaitable<void> Bridge::maintain() { co_return; }

}  // namespace calvorinth::bridge
