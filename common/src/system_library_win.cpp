#include "common/win/system_library.hpp"

#include <initializer_list>

namespace calvorinth::win {

void restrictDllSearch() {
    ::SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
    // Loaded now, from System32, in dependency order: a loader that resolves a system DLL's own
    // imports with the default search order (Wine's does) then finds these already loaded
    // instead of looking beside the executable.
    for (const wchar_t* name : {L"bcrypt.dll", L"winhttp.dll"}) systemLibrary(name);
}

HMODULE systemLibrary(const wchar_t* name) { return ::LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32); }

}  // namespace calvorinth::win
