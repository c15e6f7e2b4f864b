#pragma once
// The platform seam: screen capture, input injection and the bridge's liveness, on Windows
// (desktop_win.cpp: GDI, WIC, SendInput) and on X11 (desktop_x11.cpp: MIT-SHM, libjpeg-turbo,
// XTest).

#include "command.hpp"

#include <memory>
#include <string>

namespace calvorinth::desktop {

struct Capture {
    std::string jpeg;   // the encoded frame, empty on failure
    std::string error;  // why the capture failed ("screen size", "capture failed", …)
};

class Desktop {
public:
    virtual ~Desktop() = default;
    // The primary monitor as a JPEG picture, quality 72, at most 1600×900.
    virtual Capture capture() = 0;
    // Applies a valid command; false when the system rejected it in part or whole.
    virtual bool apply(const Command& command) = 0;
    // Whether the bridge process still runs.
    virtual bool bridge_running() = 0;
    // The platform's name as the user texts give it ("Windows", "Linux").
    virtual const char* platform_name() const = 0;
};

// Opens the desktop for the process `bridge_pid`; nothing, with `error` set, when there is no
// desktop to open (no X display).
std::unique_ptr<Desktop> open_desktop(long bridge_pid, std::string& error);

}  // namespace calvorinth::desktop
