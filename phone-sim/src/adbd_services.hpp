#pragma once
// The services the simulated phone's ADB daemon offers on a stream: `shell:` (with the shell
// protocol v2 and PTY mode), `exec:` (installs streamed through `cmd package` included),
// `sync:` for push, and `localabstract:` for what adb forward opens.

#include "adbd_transport.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace calvorinth::phonesim::adbd {

// The stream for a service the host opens; null for one the phone does not offer or cannot
// reach (the host then sees it closed).
std::shared_ptr<Stream> open_service(std::shared_ptr<Transport> transport, std::uint32_t local, std::uint32_t remote,
                                     const std::string& service);

// A connection of a reverse tunnel, relayed to the host once the host acknowledges its OPEN.
std::shared_ptr<Stream> host_connection(std::shared_ptr<Transport> transport, std::uint32_t local, int fd);

// `exec:cmd package install…` (adbd_install.cpp).
std::shared_ptr<Stream> install_stream(std::shared_ptr<Transport> transport, std::uint32_t local, std::uint32_t remote,
                                       std::vector<std::string> words);

// The words of a command line as the phone's shell splits them: blanks separate, '…' and "…"
// quote, a backslash escapes (adb quotes every argument it passes on).
std::vector<std::string> shell_words(std::string_view line);

}  // namespace calvorinth::phonesim::adbd
