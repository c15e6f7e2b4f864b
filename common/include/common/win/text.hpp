#pragma once
// Text at the Windows boundary: UTF-16 for the system, UTF-8 inside the programs.

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

namespace calvorinth::win {

// A NUL-terminated UTF-16 copy, or nothing when the text holds a NUL character.
std::optional<std::wstring> wide(std::string_view text);
// wide() as a pointer for a system call: null when the text holds a NUL character.
inline const wchar_t* pointer(const std::optional<std::wstring>& text) { return text ? text->c_str() : nullptr; }

std::string narrow(std::wstring_view text);

// The system's wording for an error code (of `module`'s message table when given).
std::string errorMessage(DWORD code, HMODULE module = nullptr);

}  // namespace calvorinth::win
