#include "adb_setup_mode.hpp"

#include "adb_setup.hpp"
#include "failure.hpp"
#include "platform_tools_download.hpp"

#include <istream>
#include <ostream>
#include <string>

namespace calvorinth::bridge {
namespace fs = std::filesystem;

int run_adb_setup(const fs::path& root, std::istream& in, std::ostream& out) {
    SetupConsole console;
    console.line = [&](const std::string& text) { out << text << std::endl; };
    console.prompt = [&](const std::string& text) { out << text << std::flush; };
    console.answer = [&]() -> std::optional<std::string> {
        std::string reply;
        if (!std::getline(in, reply)) return std::nullopt;
        return reply;
    };
    PlatformToolsDownload download;
    if (HttpFetch fetch = platform_tools_fetch()) {
        download = [&, fetch](const fs::path& into) {
            PlatformToolsSource source;
            source.fetch = fetch;
            return download_platform_tools(into, source, console.line, runnable);
        };
    }
    try {
        ensure_adb(root, AdbEnvironment::from_process(), console, runnable, download);
        return 0;
    } catch (const std::exception& failure) {
        out << failure.what() << std::endl;
        return 1;
    }
}

}  // namespace calvorinth::bridge
