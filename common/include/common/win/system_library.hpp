#pragma once
// System DLLs that are not KnownDLLs, loaded from System32 only: a file of the same name in the
// executable's folder (the Downloads folder on a first start) is never considered.

#include <windows.h>

namespace calvorinth::win {

// Restricts every later DLL search of the process (the system's own included) to System32,
// and loads the non-KnownDLLs the programs use (bcrypt.dll, winhttp.dll) from there. The
// first call of the program, before anything else is loaded.
void restrictDllSearch();

// The module, or null (GetLastError() tells why).
HMODULE systemLibrary(const wchar_t* name);

// Looks up `name` in `module` and stores it in `function` (null when missing).
template <class Function>
void systemFunction(HMODULE module, const char* name, Function& function) {
    function = reinterpret_cast<Function>(reinterpret_cast<void*>(::GetProcAddress(module, name)));
}

}  // namespace calvorinth::win
