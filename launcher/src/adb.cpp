#include "adb.hpp"

#include "extract.hpp"
#include "files.hpp"

#include "common/path_text.hpp"

#ifndef CALVORINTH_PLATFORM_TOOLS_ORIGIN
#error "CALVORINTH_PLATFORM_TOOLS_ORIGIN (where Platform-Tools are downloaded from) is a build setting"
#endif
#ifndef CALVORINTH_SDK_TERMS_URL
#error "CALVORINTH_SDK_TERMS_URL (the Android SDK licence page) is a build setting"
#endif

namespace calvorinth::launcher {
namespace fs = std::filesystem;

namespace {

// PATH is searched like the shell does, but only absolute folders count: a hit in the current
// folder or through a relative entry could be planted there.
std::optional<fs::path> searchPath(const std::string& path) {
    std::string_view rest = path;
    while (!rest.empty()) {
        std::size_t semicolon = rest.find(';');
        std::string entry(rest.substr(0, semicolon));
        rest = semicolon == std::string_view::npos ? std::string_view() : rest.substr(semicolon + 1);
        std::erase(entry, '"');
        if (entry.empty()) continue;
        fs::path folder = path_from_utf8(entry);
        if (!folder.is_absolute()) continue;
        fs::path candidate = folder / "adb.exe";
        if (isFileNotDirectory(candidate)) return candidate;
    }
    return std::nullopt;
}

class RemoveOnExit {
public:
    explicit RemoveOnExit(fs::path path) : path_(std::move(path)) {}
    ~RemoveOnExit() { removeAll(path_); }
    RemoveOnExit(const RemoveOnExit&) = delete;
    RemoveOnExit& operator=(const RemoveOnExit&) = delete;

private:
    fs::path path_;
};

}  // namespace

std::string platformToolsURL() {
    return std::string(CALVORINTH_PLATFORM_TOOLS_ORIGIN) + "/android/repository/platform-tools-latest-windows.zip";
}

HttpRequest platformToolsRequest(const Timing& timing) {
    HttpRequest request;
    request.url = platformToolsURL();
    request.timeout = timing.downloadTimeout;
    request.bodyLimit = kPlatformToolsLimit + 1;
    request.followRedirects = true;
    return request;
}

std::string adbQuestion() {
    return std::string("Calvorinth memerlukan Android Platform-Tools (ADB) resmi Google.\n\n"
                       "Baca lisensi Android SDK:\n") +
           CALVORINTH_SDK_TERMS_URL +
           "\n\nSetujui lisensi dan unduh Platform-Tools untuk PC ini? Jika tidak, Anda dapat mengatur PHONE_ADB ke "
           "adb.exe yang sudah tersedia.";
}

std::vector<fs::path> adbCandidates(Platform& platform, const fs::path& stateDirectory) {
    std::vector<fs::path> candidates;
    if (std::string value = platform.environment("PHONE_ADB"); !value.empty()) candidates.push_back(path_from_utf8(value));
    candidates.push_back(stateDirectory / "tools" / "platform-tools" / "adb.exe");
    if (std::string home = platform.environment("ANDROID_HOME"); !home.empty()) {
        candidates.push_back(path_from_utf8(home) / "platform-tools" / "adb.exe");
    }
    candidates.push_back(path_from_utf8(platform.environment("LOCALAPPDATA")) / "Android" / "Sdk" / "platform-tools" /
                         "adb.exe");
    if (auto found = searchPath(platform.environment("PATH"))) candidates.push_back(*found);
    return candidates;
}

Result<fs::path> adbPath(Platform& platform, const fs::path& stateDirectory, const Timing& timing) {
    for (const fs::path& candidate : adbCandidates(platform, stateDirectory)) {
        if (isFileNotDirectory(candidate)) return candidate;
    }
    if (platform.box(adbQuestion(), kBoxQuestion) != kAnswerYes) return Failed{"Unduhan ADB dibatalkan"};

    auto reply = platform.http(platformToolsRequest(timing));
    if (!reply.ok()) return Failed{reply.error()};
    if (reply.value().status != 200) return Failed{"Unduhan ADB: HTTP " + std::to_string(reply.value().status)};
    if (reply.value().body.size() > kPlatformToolsLimit) return Failed{"Unduhan ADB terlalu besar"};

    fs::path setup = stateDirectory / "tools.setup";
    removeAll(setup);
    RemoveOnExit cleanup(setup);
    if (Error error = extractZip(reply.value().body, setup)) return Failed{*error};
    fs::path unpacked = setup / "platform-tools";
    for (const char* required : {"adb.exe", "AdbWinApi.dll", "AdbWinUsbApi.dll"}) {
        if (!isFileNotDirectory(unpacked / required)) {
            return Failed{std::string("Komponen ADB tidak lengkap: ") + required};
        }
    }
    fs::path tools = stateDirectory / "tools";
    makeDirectories(tools);
    fs::path finalPlace = tools / "platform-tools";
    if (Error error = platform.renameDirectory(unpacked, finalPlace)) return Failed{*error};
    return finalPlace / "adb.exe";
}

}  // namespace calvorinth::launcher
