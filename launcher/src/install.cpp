#include "install.hpp"

#include "constants.hpp"
#include "extract.hpp"
#include "files.hpp"
#include "utf16.hpp"

#include "common/atomic_file.hpp"
#include "common/path_text.hpp"

#include <array>

namespace calvorinth::launcher {
namespace fs = std::filesystem;

namespace {

// Removes the staging folder whatever way install() leaves.
class StagingGuard {
public:
    explicit StagingGuard(fs::path path) : path_(std::move(path)) {}
    ~StagingGuard() { removeAll(path_); }
    StagingGuard(const StagingGuard&) = delete;
    StagingGuard& operator=(const StagingGuard&) = delete;

private:
    fs::path path_;
};

Error stage(Platform& platform, const fs::path& executable, const fs::path& staging) {
    if (Error error = extractZip(platform.embeddedPackage(), staging)) return error;
    std::string self;
    if (!read_file(executable, self)) {
        return errorText(std::make_error_code(std::errc::io_error), executable);
    }
    if (Error error = writeFile(staging / kInstalledExecutable, self, FileMode::executable)) return error;
    // Written last: a folder that has the marker is complete.
    return writeFile(staging / ".complete", kVersion);
}

bool complete(const fs::path& version) {
    std::error_code ec;
    return fs::exists(version / ".complete", ec);
}

// A version folder without its marker was damaged from outside (a crashed copy, a user's
// deletion half done): it is moved aside and removed, and the staged one takes its place.
// Should another launcher have completed the folder meanwhile, it is put back and kept.
Error replaceDamaged(Platform& platform, const fs::path& version, const fs::path& staging) {
    fs::path aside = version;
    aside += ".damaged-" + std::to_string(platform.processId());
    removeAll(aside);
    // When it cannot be moved (another launcher moved it first), the last rename decides.
    if (!platform.renameDirectory(version, aside)) {
        if (complete(aside)) platform.renameDirectory(aside, version);
        removeAll(aside);
    }
    return platform.renameDirectory(staging, version);
}

// Renames the staging folder to the version folder. A version folder that is complete by now
// was installed by another launcher: that counts as success. A few rounds, because another
// launcher may be replacing the same damaged folder at this very moment (it can be gone,
// moved aside, when this one looks).
Error placeStaging(Platform& platform, const fs::path& staging, const fs::path& version) {
    Error renamed;
    for (int round = 0; round < 3; ++round) {
        renamed = platform.renameDirectory(staging, version);
        if (!renamed || complete(version)) return std::nullopt;
        std::error_code ec;
        if (fs::is_directory(version, ec)) {
            renamed = replaceDamaged(platform, version, staging);
            if (!renamed || complete(version)) return std::nullopt;
        }
    }
    return renamed;
}

}  // namespace

fs::path versionDirectory(const fs::path& stateDirectory) {
    return stateDirectory / "versions" / path_from_utf8(kVersion);
}

std::string shortcutText(const std::string& installedExecutable) {
    return "[InternetShortcut]\r\nURL=kovane://open\r\nIconFile=" + installedExecutable + "\r\nIconIndex=0\r\n";
}

std::string shortcutFile(const std::string& installedExecutable) {
    std::string bytes = "\xFF\xFE";
    for (char16_t unit : toUtf16(shortcutText(installedExecutable))) {
        bytes.push_back(char(unit & 0xFF));
        bytes.push_back(char(unit >> 8));
    }
    return bytes;
}

Error registerProtocol(Platform& platform, const fs::path& installedExecutable) {
    std::string exe = path_utf8(installedExecutable);
    struct Value {
        const char* key;
        const char* name;
        std::string data;
    };
    const std::array<Value, 4> values{{
        {"Software\\Classes\\kovane", "", "URL:Calvorinth Protocol"},
        {"Software\\Classes\\kovane", "URL Protocol", ""},
        {"Software\\Classes\\kovane\\DefaultIcon", "", exe + ",0"},
        {"Software\\Classes\\kovane\\shell\\open\\command", "", "\"" + exe + "\" \"%1\""},
    }};
    for (const Value& value : values) {
        if (long code = platform.setUserRegistryString(value.key, value.name, value.data); code != 0) {
            return "Registrasi Calvorinth gagal: " + std::to_string(code);
        }
    }
    std::string profile = platform.environment("USERPROFILE");
    std::error_code ec;
    if (!profile.empty()) {
        fs::path desktop = path_from_utf8(profile) / "Desktop";
        if (fs::is_directory(desktop, ec)) writeFile(desktop / "Calvorinth.url", shortcutFile(exe));
    }
    return std::nullopt;
}

Result<fs::path> install(Platform& platform, const fs::path& executable, const fs::path& stateDirectory) {
    fs::path version = versionDirectory(stateDirectory);
    fs::path installed = version / kInstalledExecutable;
    if (!complete(version)) {
        fs::path staging = version;
        staging += ".setup-" + std::to_string(platform.processId());
        removeAll(staging);  // a leftover of a crashed run under the same process ID
        if (Error error = makeDirectories(staging)) return Failed{*error};
        StagingGuard guard(staging);
        if (Error error = stage(platform, executable, staging)) return Failed{*error};
        if (Error error = makeDirectories(version.parent_path())) return Failed{*error};
        if (Error error = placeStaging(platform, staging, version)) return Failed{*error};
    }
    if (Error error = registerProtocol(platform, installed)) return Failed{*error};
    return installed;
}

}  // namespace calvorinth::launcher
