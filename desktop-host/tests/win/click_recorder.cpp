// A Windows test program for the desktop host under Wine: a window over the whole primary
// monitor that prints its process id, then one line for each click and character it receives.
// With --no-window it only prints its process id and waits.

#include <windows.h>

#include <cstdio>
#include <string>

namespace {

LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM w, LPARAM l) {
    switch (message) {
        case WM_LBUTTONDOWN:
        case WM_LBUTTONUP:
        case WM_RBUTTONDOWN: {
            POINT p{static_cast<short>(LOWORD(l)), static_cast<short>(HIWORD(l))};
            ClientToScreen(window, &p);
            const char* name = message == WM_LBUTTONDOWN ? "down" : message == WM_LBUTTONUP ? "up" : "right";
            std::printf("%s %ld %ld\n", name, p.x, p.y);
            std::fflush(stdout);
            return 0;
        }
        case WM_CHAR:
            std::printf("char %04x\n", static_cast<unsigned>(w));
            std::fflush(stdout);
            return 0;
        case WM_DESTROY: PostQuitMessage(0); return 0;
        default: return DefWindowProcW(window, message, w, l);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "--no-window") {
        // Only a process to watch (benchmarks): no window over the screen.
        std::printf("pid %lu\n", GetCurrentProcessId());
        std::fflush(stdout);
        Sleep(600000);
        return 0;
    }
    WNDCLASSW type{};
    type.lpfnWndProc = window_proc;
    type.hInstance = GetModuleHandleW(nullptr);
    type.hCursor = LoadCursor(nullptr, IDC_ARROW);
    type.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    type.lpszClassName = L"ClickRecorder";
    RegisterClassW(&type);
    int width = GetSystemMetrics(SM_CXSCREEN), height = GetSystemMetrics(SM_CYSCREEN);
    HWND window = CreateWindowExW(WS_EX_TOPMOST, L"ClickRecorder", L"Click recorder", WS_POPUP | WS_VISIBLE, 0, 0,
                                  width, height, nullptr, nullptr, type.hInstance, nullptr);
    if (!window) return 1;
    SetForegroundWindow(window);
    SetFocus(window);
    std::printf("pid %lu\n", GetCurrentProcessId());
    std::fflush(stdout);
    SetTimer(window, 1, 120000, [](HWND w, UINT, UINT_PTR, DWORD) { DestroyWindow(w); });
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return 0;
}
