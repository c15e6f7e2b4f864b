#include "open_browser.hpp"

#include <windows.h>
#include <shellapi.h>

namespace calvorinth::bridge {

void open_browser(const boost::asio::any_io_executor&, const std::string& url) {
    std::wstring wide(url.begin(), url.end());  // the address is ASCII
    ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

}  // namespace calvorinth::bridge
