#include "platform_tools.hpp"

#include "common/atomic_file.hpp"
#include "common/zip_reader.hpp"
#include "failure.hpp"

#include <fstream>
#include <set>
#include <string_view>
#include <vector>

namespace calvorinth::bridge {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTooLarge = "Arsip Platform-Tools terlalu besar.";
constexpr std::string_view kUnsafe = "Struktur arsip Platform-Tools tidak aman atau tidak dikenali.";
constexpr std::string_view kIncomplete = "ADB atau DLL pendamping tidak lengkap dalam arsip.";
constexpr std::string_view kCorrupt = "Arsip Platform-Tools rusak. Coba unduh ulang.";
constexpr std::string_view kInstallFailed = "Folder platform-tools baru tidak dapat dipasang.";

const char* const kRequired[] = {"platform-tools/adb.exe", "platform-tools/AdbWinApi.dll",
                                 "platform-tools/AdbWinUsbApi.dll"};

[[noreturn]] void fail(std::string_view text) { throw UserFailure(std::string(text)); }

std::vector<std::string_view> segments(std::string_view name) {
    std::vector<std::string_view> out;
    while (true) {
        auto cut = name.find('/');
        out.push_back(name.substr(0, cut));
        if (cut == std::string_view::npos) break;
        name.remove_prefix(cut + 1);
    }
    return out;
}

bool safe_name(const std::string& name) {
    if (name.empty() || name.front() == '/') return false;
    if (name.find('\\') != std::string::npos || name.find(':') != std::string::npos) return false;
    if (name.find('\0') != std::string::npos) return false;
    const auto parts = segments(name);
    if (parts.front() != "platform-tools") return false;
    for (std::string_view part : parts)
        if (part == "..") return false;
    return true;
}

}  // namespace

fs::path unpack_platform_tools(const fs::path& archive, const fs::path& destination) {
    std::string bytes;
    std::error_code ec;
    const auto size = fs::file_size(archive, ec);
    if (ec) fail(kCorrupt);
    if (size > kPlatformToolsDownloadLimit) fail(kTooLarge);
    if (!read_file(archive, bytes, kPlatformToolsDownloadLimit)) fail(kCorrupt);

    std::optional<ZipReader> zip;
    try {
        zip.emplace(bytes);
    } catch (const ZipError&) {
        fail(kCorrupt);
    }
    const auto& entries = zip->entries();
    std::uint64_t declared = 0;
    for (const auto& entry : entries) declared += entry.uncompressed_size;
    if (entries.size() > kPlatformToolsEntryLimit || declared > kPlatformToolsUnpackedLimit) fail(kTooLarge);

    std::set<std::string> seen;
    for (const auto& entry : entries) {
        if (!safe_name(entry.name) || entry.is_symlink() || !seen.insert(entry.name).second) fail(kUnsafe);
    }
    for (const char* required : kRequired)
        if (!seen.count(required)) fail(kIncomplete);

    // Every checksum before anything is written.
    std::vector<char> buffer(1 << 16);
    try {
        for (const auto& entry : entries) {
            if (entry.is_directory()) continue;
            auto reader = zip->open(entry);
            while (reader.read(buffer.data(), buffer.size()) > 0) {
            }
        }
    } catch (const ZipError&) {
        fail(kCorrupt);
    }

    try {
        fs::create_directories(destination);
        for (const auto& entry : entries) {
            const fs::path target = destination / fs::path(entry.name);
            if (entry.is_directory()) {
                fs::create_directories(target);
                continue;
            }
            fs::create_directories(target.parent_path());
            std::ofstream out(target, std::ios::binary | std::ios::trunc);
            auto reader = zip->open(entry);
            for (std::size_t n; (n = reader.read(buffer.data(), buffer.size())) > 0;)
                out.write(buffer.data(), static_cast<std::streamsize>(n));
            out.close();
            if (!out) fail(kCorrupt);
        }
    } catch (const ZipError&) {
        fail(kCorrupt);
    } catch (const fs::filesystem_error& e) {
        throw UserFailure(e.code().message(), "OSError");
    }
    return destination / "platform-tools";
}

fs::path install_platform_tools(const fs::path& tools, const fs::path& unpacked, const std::string& stamp) {
    const fs::path target = tools / "platform-tools";
    const fs::path aside = tools / ("platform-tools-replaced-" + stamp);
    std::error_code ec;
    const bool had_one = fs::exists(target, ec);
    if (had_one) {
        fs::rename(target, aside, ec);
        if (ec) throw UserFailure(std::string(kInstallFailed) + " " + ec.message(), "OSError");
    }
    fs::rename(unpacked, target, ec);
    if (ec) {
        const std::string reason = ec.message();
        // The user keeps the ADB they had.
        std::error_code back;
        if (had_one) fs::rename(aside, target, back);
        throw UserFailure(std::string(kInstallFailed) + " " + reason, "OSError");
    }
    return target;
}

}  // namespace calvorinth::bridge
