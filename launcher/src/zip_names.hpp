#pragma once
// Which archive entry names Windows can hold as files of their own. Platform-free, so the
// native tests see what the Windows build would meet.

#include <string>
#include <string_view>

namespace calvorinth::launcher {

// An element Windows would not store under its own name: one with a control character (NUL
// included) or one of < > : " | ? *, a device name (CON, PRN, AUX, NUL, COM0-9, LPT0-9,
// CONIN$, CONOUT$; any letter case, also with an extension or trailing spaces before it), or
// a name ending in a dot or a space, which Windows silently strips.
bool windowsReservedElement(std::string_view element);

// The name as Windows compares names: simple Unicode case folding, code point for code point.
// The text must be valid UTF-8.
std::string foldedName(std::string_view utf8);

}  // namespace calvorinth::launcher
