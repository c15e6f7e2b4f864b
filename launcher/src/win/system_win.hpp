#pragma once
// The Windows helpers the launcher shares with the other programs, in the launcher's namespace.

#include "common/win/http.hpp"
#include "common/win/system_library.hpp"
#include "common/win/text.hpp"

namespace calvorinth::launcher::win {
using namespace calvorinth::win;
}  // namespace calvorinth::launcher::win
