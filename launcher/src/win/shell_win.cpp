#include "shell_win.hpp"

#include "system_win.hpp"

#include <shellapi.h>

namespace calvorinth::launcher::win {

void launchURL(std::string_view url) {
    auto target = wide(url);
    ::ShellExecuteW(nullptr, L"open", pointer(target), nullptr, nullptr, SW_SHOWNORMAL);
}

}  // namespace calvorinth::launcher::win
