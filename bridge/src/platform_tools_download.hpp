#pragma once
// Google's Platform-Tools for Windows, fetched on the user's consent: downloaded into a folder of
// its own under tools/, checked, unpacked, tried, and only then put in place of any older copy.

#include "common/http_request.hpp"
#include "common/result.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace calvorinth::bridge {

inline constexpr std::string_view kPlatformToolsDownload =
    "https://dl.google.com/android/repository/platform-tools-latest-windows.zip";
inline constexpr std::chrono::seconds kPlatformToolsDownloadTimeout{45};

using HttpFetch = std::function<Result<HttpReply>(const HttpRequest&)>;

struct PlatformToolsSource {
    std::string url{kPlatformToolsDownload};
    HttpFetch fetch;
    std::chrono::milliseconds timeout = kPlatformToolsDownloadTimeout;
};

// The download's transport on this platform (WinHTTP); empty where the bridge offers no
// download and the system's package is the way to ADB.
HttpFetch platform_tools_fetch();

// Downloads the archive into tools/.adb-download-<random> under `root` (removed at the end in
// every case), refuses a redirection or an oversized download, unpacks it with every check, runs the
// new adb.exe through `runnable`, and installs it as tools/platform-tools. Returns the new
// adb.exe. Throws UserFailure with the console's text.
std::filesystem::path download_platform_tools(const std::filesystem::path& root, const PlatformToolsSource& source,
                                              const std::function<void(const std::string&)>& line,
                                              const std::function<bool(const std::filesystem::path&)>& runnable);

}  // namespace calvorinth::bridge
