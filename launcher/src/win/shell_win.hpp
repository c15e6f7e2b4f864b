#pragma once
// The small shell operations every part of the launcher uses.

#include <string_view>

namespace calvorinth::launcher::win {

// A modal message box without owner, caption "Calvorinth"; returns the button pressed.
//
// Test seam: when CALVORINTH_TEST_BOX_LOG names a file, no box is shown; a line
// "<flags> <text with line feeds as \n>" is appended to that file and the default button is
// returned (No for questions, OK otherwise). Only the Wine smoke tests set it.
int box(std::string_view text, unsigned flags);

// Opens a URL with the shell's "open" verb; the result is ignored.
void launchURL(std::string_view url);

}  // namespace calvorinth::launcher::win
