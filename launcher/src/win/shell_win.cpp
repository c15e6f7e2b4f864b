#include "shell_win.hpp"

#include "text_win.hpp"

#include <shellapi.h>

#include <string>

namespace calvorinth::launcher::win {

namespace {

constexpr int kDefaultForQuestion = IDNO;  // MB_DEFBUTTON2 of MB_YESNO

std::wstring testBoxLog() {
    wchar_t buffer[MAX_PATH * 2];
    DWORD n = ::GetEnvironmentVariableW(L"CALVORINTH_TEST_BOX_LOG", buffer, DWORD(std::size(buffer)));
    return n > 0 && n < std::size(buffer) ? std::wstring(buffer, n) : std::wstring();
}

int recordForTest(const std::wstring& file, std::string_view text, unsigned flags) {
    std::string line = std::to_string(flags) + " ";
    for (char c : text) line += c == '\n' ? std::string("\\n") : std::string(1, c);
    line += "\n";
    HANDLE handle = ::CreateFileW(file.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
        DWORD written = 0;
        ::WriteFile(handle, line.data(), DWORD(line.size()), &written, nullptr);
        ::CloseHandle(handle);
    }
    return (flags & MB_YESNO) ? kDefaultForQuestion : IDOK;
}

}  // namespace

int box(std::string_view text, unsigned flags) {
    if (std::wstring file = testBoxLog(); !file.empty()) return recordForTest(file, text, flags);
    auto message = wide(text);
    auto caption = wide("Calvorinth");
    return ::MessageBoxW(nullptr, pointer(message), pointer(caption), flags);
}

void launchURL(std::string_view url) {
    auto target = wide(url);
    ::ShellExecuteW(nullptr, L"open", pointer(target), nullptr, nullptr, SW_SHOWNORMAL);
}

}  // namespace calvorinth::launcher::win
