#pragma once
// The small shell operations every part of the launcher uses.

#include <string_view>

namespace calvorinth::launcher::win {

// A modal message box without owner, caption "Calvorinth"; returns the button pressed.
// (box_win.cpp; the Wine tests' build links a recording stand-in instead.)
int box(std::string_view text, unsigned flags);

// Opens a URL with the shell's "open" verb; the result is ignored.
void launchURL(std::string_view url);

}  // namespace calvorinth::launcher::win
