#pragma once
// Self-installation under the state directory, and the kovane: scheme and desktop shortcut
// that point at the installed copy.

#include "platform.hpp"

#include <filesystem>
#include <string>

namespace calvorinth::launcher {

std::filesystem::path versionDirectory(const std::filesystem::path& stateDirectory);

// Makes sure this version's package is unpacked, complete, with a copy of the running
// executable beside it, and re-registers the scheme; returns the installed executable.
Result<std::filesystem::path> install(Platform& platform, const std::filesystem::path& executable,
                                      const std::filesystem::path& stateDirectory);

// The four registry values of the kovane: scheme, then the desktop shortcut (best effort).
Error registerProtocol(Platform& platform, const std::filesystem::path& installedExecutable);

// The Internet Shortcut file's text (CR LF lines).
std::string shortcutText(const std::string& installedExecutable);
// The file's bytes: the text in UTF-16LE after a byte-order mark. Windows reads this INI-style
// file in the ANSI code page unless it is marked as Unicode, which would break a path with
// letters outside that code page.
std::string shortcutFile(const std::string& installedExecutable);

}  // namespace calvorinth::launcher
