#pragma once
// The launcher's desktop UI on Windows: the tray and the About dialog.

#include "platform.hpp"

#include <filesystem>
#include <string>

namespace calvorinth::launcher::win {

// The notification-area icon, its menu and the message loop, on the calling (UI) thread, until
// the user closes Calvorinth or the bridge ends on its own.
void runTray(Platform& platform, const std::filesystem::path& executableDirectory,
             const std::filesystem::path& stateDirectory, BridgeChild& bridge);

// The modal About dialog with the log path; a plain message box when it cannot be created.
void showStatusDialog(const std::string& logPath);

}  // namespace calvorinth::launcher::win
