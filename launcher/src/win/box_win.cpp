#include "shell_win.hpp"

#include "system_win.hpp"

namespace calvorinth::launcher::win {

int box(std::string_view text, unsigned flags) {
    auto message = wide(text);
    auto caption = wide("Calvorinth");
    return ::MessageBoxW(nullptr, pointer(message), pointer(caption), flags);
}

}  // namespace calvorinth::launcher::win
