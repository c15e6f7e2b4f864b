#include "common/self_path.hpp"

#include <windows.h>

#include <vector>

namespace calvorinth {

std::filesystem::path executable_path() {
    std::vector<wchar_t> buffer(MAX_PATH);
    while (true) {
        DWORD n = GetModuleFileNameW(nullptr, buffer.data(), DWORD(buffer.size()));
        if (n < buffer.size()) return std::filesystem::path(std::wstring(buffer.data(), n));
        buffer.resize(buffer.size() * 2);
    }
}

}  // namespace calvorinth
