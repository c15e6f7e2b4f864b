#include "ui_win.hpp"

#include "bridge_child.hpp"
#include "consent.hpp"
#include "shell_win.hpp"
#include "system_win.hpp"

#include <windows.h>
#include <shellapi.h>

#include <atomic>
#include <thread>

namespace calvorinth::launcher::win {
namespace fs = std::filesystem;

// The platform's own records, at the sizes the tray relies on (x64).
static_assert(sizeof(WNDCLASSEXW) == 80);
static_assert(sizeof(NOTIFYICONDATAW) == 976);
static_assert(sizeof(POINT) == 8);
static_assert(sizeof(MSG) == 48);

namespace {

constexpr UINT kIconCallback = WM_APP + 1;  // 0x8001
constexpr UINT kIconId = 1;
constexpr UINT_PTR kOpenWebsite = 1, kAbout = 2, kClose = 3, kOpenOffline = 4;
constexpr wchar_t kClassName[] = L"CalvorinthTrayWindow";

struct Tray {
    Platform& platform;
    fs::path stateDirectory;
    BridgeChild& bridge;
    std::atomic<int> closeRequested{0};  // set to 1 at most once
    HWND window = nullptr;
    std::thread closeWorker;
};

Tray* tray = nullptr;  // the one tray of this process, for the window procedure

void openWebsite() { launchURL(preferredWebsite(tray->stateDirectory)); }

void requestClose() {
    int expected = 0;
    if (!tray->closeRequested.compare_exchange_strong(expected, 1)) return;  // a close is under way
    // The bridge may take up to 25 s to stop: the tray keeps answering meanwhile.
    tray->closeWorker = std::thread([t = tray] {
        stopBridge(t->platform, t->stateDirectory, t->bridge);
        ::PostMessageW(t->window, WM_CLOSE, 0, 0);
    });
}

void showMenu(HWND window) {
    POINT cursor{};
    ::GetCursorPos(&cursor);
    HMENU menu = ::CreatePopupMenu();
    ::AppendMenuW(menu, MF_STRING, kOpenWebsite, L"Buka Calvorinth");
    ::AppendMenuW(menu, MF_STRING, kOpenOffline, L"Buka Calvorinth Offline");
    ::AppendMenuW(menu, MF_STRING, kAbout, L"Tentang Calvorinth");
    ::AppendMenuW(menu, MF_STRING, kClose, L"Tutup Calvorinth");
    ::SetForegroundWindow(window);
    UINT_PTR chosen = ::TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON, cursor.x, cursor.y, 0, window, nullptr);
    switch (chosen) {
    case kOpenWebsite:
        openWebsite();
        break;
    case kAbout:
        showStatusDialog(narrow((tray->stateDirectory / "bridge.log").wstring()));
        break;
    case kClose:
        requestClose();
        break;
    case kOpenOffline:
        launchURL("http://127.0.0.1:8766/");
        break;
    default:
        break;
    }
    ::DestroyMenu(menu);
}

LRESULT CALLBACK trayProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case kIconCallback:
        if (LPARAM(lParam) == WM_LBUTTONDBLCLK) {
            openWebsite();
        } else if (LPARAM(lParam) == WM_RBUTTONUP || LPARAM(lParam) == WM_LBUTTONUP) {
            showMenu(window);
        }
        return 0;
    case WM_CLOSE:
        ::DestroyWindow(window);
        return 0;
    case WM_DESTROY:
        ::PostQuitMessage(0);
        return 0;
    default:
        return ::DefWindowProcW(window, message, wParam, lParam);
    }
}

}  // namespace

void runTray(Platform& platform, const fs::path& executableDirectory, const fs::path& stateDirectory,
             BridgeChild& bridge) {
    Tray state{platform, stateDirectory, bridge};
    tray = &state;
    HINSTANCE module = ::GetModuleHandleW(nullptr);

    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = trayProcedure;
    windowClass.hInstance = module;
    windowClass.lpszClassName = kClassName;
    ::RegisterClassExW(&windowClass);  // a failure shows in CreateWindowExW
    state.window = ::CreateWindowExW(0, kClassName, L"Calvorinth", 0, 0, 0, 0, 0, nullptr, nullptr, module, nullptr);
    if (!state.window) {
        stopBridge(platform, stateDirectory, bridge);
        box("Ikon tray gagal dibuat. Penghubung dihentikan.", MB_OK | MB_ICONHAND);
        tray = nullptr;
        return;
    }

    HICON icon = static_cast<HICON>(::LoadImageW(nullptr, (executableDirectory / "kovane.ico").wstring().c_str(),
                                                 IMAGE_ICON, 0, 0, LR_LOADFROMFILE | LR_DEFAULTSIZE));
    if (!icon) icon = ::LoadIconW(nullptr, MAKEINTRESOURCEW(32512));  // IDI_APPLICATION

    NOTIFYICONDATAW notifyIcon{};
    notifyIcon.cbSize = sizeof notifyIcon;
    notifyIcon.hWnd = state.window;
    notifyIcon.uID = kIconId;
    notifyIcon.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    notifyIcon.uCallbackMessage = kIconCallback;
    notifyIcon.hIcon = icon;
    auto tip = wide("Calvorinth aktif - klik untuk membuka");
    wcsncpy(notifyIcon.szTip, tip->c_str(), std::size(notifyIcon.szTip) - 1);
    if (!::Shell_NotifyIconW(NIM_ADD, &notifyIcon)) {
        stopBridge(platform, stateDirectory, bridge);
        box("Ikon tray tidak tersedia; penghubung dihentikan.", MB_OK | MB_ICONHAND);
        tray = nullptr;
        return;
    }

    // The bridge ending on its own is reported once; an exit the user asked for is not.
    std::thread watcher([&state] {
        state.bridge.exitSignal().wait();
        if (state.closeRequested.load() != 0) return;
        box("Penghubung Calvorinth berhenti. Periksa bridge.log jika ini tidak disengaja.", MB_OK | MB_ICONEXCLAMATION);
        ::PostMessageW(state.window, WM_CLOSE, 0, 0);
    });

    MSG message;
    while (int(::GetMessageW(&message, nullptr, 0, 0)) > 0) {
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
    ::Shell_NotifyIconW(NIM_DELETE, &notifyIcon);
    // Normally the loop ends after the bridge has ended (the close worker waited for it, or the
    // watcher saw it). Should it end otherwise, the bridge is stopped: none runs without a tray.
    int expected = 0;
    if (state.closeRequested.compare_exchange_strong(expected, 1) && !bridge.exitSignal().raised()) {
        stopBridge(platform, stateDirectory, bridge);
    }
    watcher.join();
    if (state.closeWorker.joinable()) state.closeWorker.join();
    tray = nullptr;
}

}  // namespace calvorinth::launcher::win
