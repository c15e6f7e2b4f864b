// Calvorinth.exe: a GUI program without console. Whatever happens, it ends with exit code 0;
// outcomes are shown in message boxes and written to launcher.log.
#include "platform_win.hpp"
#include "startup.hpp"
#include "system_win.hpp"

#include <shellapi.h>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    using namespace calvorinth::launcher;
    win::restrictDllSearch();
    int count = 0;
    wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    std::vector<std::string> arguments;
    for (int i = 1; argv && i < count; ++i) arguments.push_back(win::narrow(argv[i]));
    if (argv) ::LocalFree(argv);
    win::WindowsPlatform platform;
    runLauncher(platform, arguments);
    return 0;
}
