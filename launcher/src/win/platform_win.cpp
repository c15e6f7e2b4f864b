#include "platform_win.hpp"

#include "embedded_win.hpp"
#include "system_win.hpp"
#include "shell_win.hpp"
#include "ui_win.hpp"

#include "common/process.hpp"
#include "common/self_path.hpp"

#include <winsock2.h>
#include <ws2tcpip.h>

namespace calvorinth::launcher::win {
namespace fs = std::filesystem;

namespace {

std::string utf8(const fs::path& path) { return narrow(path.wstring()); }

std::string lastErrorText(const fs::path& path) { return utf8(path) + ": " + errorMessage(::GetLastError()); }

class WindowsAppendFile final : public AppendFile {
public:
    explicit WindowsAppendFile(HANDLE handle) : handle_(handle) {}
    ~WindowsAppendFile() override { ::CloseHandle(handle_); }
    Error write(std::string_view bytes) override {
        DWORD written = 0;
        if (!::WriteFile(handle_, bytes.data(), DWORD(bytes.size()), &written, nullptr)) {
            return errorMessage(::GetLastError());
        }
        return std::nullopt;
    }

private:
    HANDLE handle_;
};

class NamedMutex final : public StartupLock {
public:
    explicit NamedMutex(HANDLE handle) : handle_(handle) {}
    ~NamedMutex() override { ::CloseHandle(handle_); }
    bool acquire(std::chrono::milliseconds timeout) override {
        DWORD result = ::WaitForSingleObject(handle_, DWORD(timeout.count()));
        // An abandoned lock was left by a crashed launcher: it is ours now.
        return result == WAIT_OBJECT_0 || result == WAIT_ABANDONED;
    }
    void release() override { ::ReleaseMutex(handle_); }

private:
    HANDLE handle_;
};

}  // namespace

std::string WindowsPlatform::environment(std::string_view name) {
    auto wideName = wide(name);
    if (!wideName) return {};
    DWORD size = ::GetEnvironmentVariableW(wideName->c_str(), nullptr, 0);
    if (size == 0) return {};
    std::wstring value(size, L'\0');
    DWORD length = ::GetEnvironmentVariableW(wideName->c_str(), value.data(), size);
    value.resize(length);
    return narrow(value);
}

Result<fs::path> WindowsPlatform::executablePath() { return executable_path(); }

unsigned long WindowsPlatform::processId() { return ::GetCurrentProcessId(); }

std::string_view WindowsPlatform::embeddedPackage() { return win::embeddedPackage(); }

int WindowsPlatform::box(std::string_view text, unsigned flags) { return win::box(text, flags); }

Result<std::unique_ptr<AppendFile>> WindowsPlatform::openAppend(const fs::path& path) {
    // FILE_APPEND_DATA alone: every write lands whole at the end, whoever else appends.
    HANDLE handle = ::CreateFileW(path.wstring().c_str(), FILE_APPEND_DATA,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return Failed{lastErrorText(path)};
    return std::unique_ptr<AppendFile>(std::make_unique<WindowsAppendFile>(handle));
}

Error WindowsPlatform::renameDirectory(const fs::path& from, const fs::path& to) {
    if (!::MoveFileExW(from.wstring().c_str(), to.wstring().c_str(), 0)) return lastErrorText(to);
    return std::nullopt;
}

long WindowsPlatform::setUserRegistryString(std::string_view key, std::string_view name, std::string_view value) {
    auto wideKey = wide(key), wideName = wide(name), data = wide(value);
    if (!wideKey || !wideName || !data) return ERROR_INVALID_PARAMETER;
    HKEY handle = nullptr;
    LONG status = ::RegCreateKeyExW(HKEY_CURRENT_USER, wideKey->c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                    KEY_SET_VALUE, nullptr, &handle, nullptr);
    if (status != ERROR_SUCCESS) return status;
    // REG_SZ with its terminating NUL: twice the UTF-16 units including it.
    status = ::RegSetValueExW(handle, wideName->c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data->c_str()),
                              DWORD((data->size() + 1) * sizeof(wchar_t)));
    ::RegCloseKey(handle);
    return status;
}

Error WindowsPlatform::startDetached(const fs::path& program, const std::vector<std::string>& arguments) {
    std::string commandLine = quote_windows_argument(utf8(program));
    for (const auto& argument : arguments) commandLine += " " + quote_windows_argument(argument);
    auto wideCommand = wide(commandLine);
    if (!wideCommand) return std::string("invalid command line");
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE null = ::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (null == INVALID_HANDLE_VALUE) return errorMessage(::GetLastError());

    // Only the null device is handed down, nothing else the launcher holds.
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<char> storage(size);
    auto attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
    ::InitializeProcThreadAttributeList(attributes, 1, 0, &size);
    ::UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, &null, sizeof null, nullptr, nullptr);

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
    startup.StartupInfo.wShowWindow = SW_HIDE;
    startup.StartupInfo.hStdInput = startup.StartupInfo.hStdOutput = startup.StartupInfo.hStdError = null;
    startup.lpAttributeList = attributes;
    PROCESS_INFORMATION created{};
    std::wstring application = program.wstring();
    BOOL ok = ::CreateProcessW(application.c_str(), wideCommand->data(), nullptr, nullptr, TRUE,
                               CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT, nullptr,
                               nullptr, &startup.StartupInfo, &created);
    DWORD error = ::GetLastError();
    ::DeleteProcThreadAttributeList(attributes);
    ::CloseHandle(null);
    if (!ok) return errorMessage(error);
    ::CloseHandle(created.hThread);
    ::CloseHandle(created.hProcess);
    return std::nullopt;
}

std::unique_ptr<StartupLock> WindowsPlatform::createStartupLock() {
    HANDLE handle = ::CreateMutexW(nullptr, FALSE, L"Local\\Kovane.Startup");
    if (!handle) return nullptr;
    return std::make_unique<NamedMutex>(handle);
}

bool WindowsPlatform::tcpConnects(std::string_view host, int port, std::chrono::milliseconds timeout) {
    WSADATA data;
    if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) return false;
    bool connected = false;
    SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s != INVALID_SOCKET) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = ::htons(std::uint16_t(port));
        ::inet_pton(AF_INET, std::string(host).c_str(), &address.sin_addr);
        u_long nonBlocking = 1;
        ::ioctlsocket(s, FIONBIO, &nonBlocking);
        if (::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            connected = true;
        } else if (::WSAGetLastError() == WSAEWOULDBLOCK) {
            fd_set writable, failed;
            FD_ZERO(&writable);
            FD_ZERO(&failed);
            FD_SET(s, &writable);
            FD_SET(s, &failed);
            timeval wait{long(timeout.count() / 1000), long(timeout.count() % 1000 * 1000)};
            if (::select(0, nullptr, &writable, &failed, &wait) > 0 && FD_ISSET(s, &writable)) {
                int error = 0, length = sizeof error;
                ::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length);
                connected = error == 0;
            }
        }
        ::closesocket(s);
    }
    ::WSACleanup();
    return connected;
}

Result<HttpReply> WindowsPlatform::http(const HttpRequest& request) { return winHttpRequest(request); }

void WindowsPlatform::runTray(const fs::path& executableDirectory, const fs::path& stateDirectory,
                              BridgeChild& bridge) {
    win::runTray(*this, executableDirectory, stateDirectory, bridge);
}

}  // namespace calvorinth::launcher::win
