#pragma once
#include <string_view>

namespace calvorinth::launcher::win {

// The package archive and the developer's logo, held in the executable's data.
std::string_view embeddedPackage();
std::string_view embeddedLogo();

}  // namespace calvorinth::launcher::win
