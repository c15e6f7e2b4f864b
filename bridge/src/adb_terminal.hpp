#pragma once
// The ADB terminal: an interactive shell on the selected phone carried over a WebSocket, and
// the installing and uninstalling of apps that sits beside it. The terminal's texts are English.

#include "router.hpp"

#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace calvorinth::bridge {

class Bridge;

// GET /ws/terminal, POST /api/terminal/install (streamed upload), POST /api/terminal/uninstall.
void add_terminal_routes(Router& router);

// Shutdown: every open terminal is closed with 1001 "Bridge stopped" and its shell reaped.
boost::asio::awaitable<void> close_terminals(Bridge& bridge);

// The shell command line that the terminal runs on the phone (one argument for `sh -c`).
std::string terminal_script();
// `text` as one single-quoted word of a POSIX shell.
std::string shell_quote(std::string_view text);

// The entry names of the ZIP archive in `file`, read from its central directory at the end of
// the file (nothing else of it is read); none when it is not a readable ZIP archive.
std::optional<std::vector<std::string>> zip_entry_names(const std::filesystem::path& file);

}  // namespace calvorinth::bridge
