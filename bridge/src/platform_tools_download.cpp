#include "platform_tools_download.hpp"

#include "common/temporary_folder.hpp"
#include "failure.hpp"
#include "platform_tools.hpp"

#include <fstream>
#include <memory>
#include <mutex>
#include <optional>

namespace calvorinth::bridge {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kDownloading = "Mengunduh Platform-Tools resmi Google. Tunggu hingga selesai...";
constexpr std::string_view kAddressChanged = "Alamat unduhan berubah; gunakan unduhan manual dari situs resmi.";
constexpr std::string_view kDownloadTooLarge = "Ukuran unduhan melampaui batas.";
constexpr std::string_view kNotRunnable =
    "ADB terunduh tetapi tidak dapat dijalankan. Periksa dukungan Windows atau blokir antivirus.";
constexpr std::string_view kWriteFailed = "Berkas unduhan tidak dapat ditulis.";

// The archive file as the transfer writes it. The transfer may outlive the request that gave up
// on it; once closed, the file takes no more and its folder can go.
class ArchiveFile {
public:
    explicit ArchiveFile(const fs::path& path) : out_(path, std::ios::binary | std::ios::trunc) {
        if (!out_) throw UserFailure(std::string(kWriteFailed), "OSError");
    }
    Error write(std::string_view piece) {
        std::lock_guard lock(mutex_);
        if (closed_) return std::string(kWriteFailed);
        written_ += piece.size();
        if (written_ > kPlatformToolsDownloadLimit) return std::string(kDownloadTooLarge);
        out_.write(piece.data(), std::streamsize(piece.size()));
        if (!out_) return std::string(kWriteFailed);
        return std::nullopt;
    }
    // False when the file could not be completed.
    bool close() {
        std::lock_guard lock(mutex_);
        closed_ = true;
        out_.close();
        return !out_.fail();
    }

private:
    std::mutex mutex_;
    std::ofstream out_;
    std::uint64_t written_ = 0;
    bool closed_ = false;
};

std::string stamp() {
    auto now = std::chrono::system_clock::now().time_since_epoch();
    return std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
}

}  // namespace

fs::path download_platform_tools(const fs::path& root, const PlatformToolsSource& source,
                                 const std::function<void(const std::string&)>& line,
                                 const std::function<bool(const fs::path&)>& runnable) {
    const fs::path tools = root / "tools";
    // The download's own folder, removed however the attempt ends.
    std::optional<TemporaryFolder> folder;
    try {
        fs::create_directories(tools);
        folder.emplace(tools, ".adb-download-");
    } catch (const fs::filesystem_error&) {
        throw UserFailure(std::string(kWriteFailed), "OSError");
    }
    line(std::string(kDownloading));

    const fs::path archive = folder->path() / "platform-tools.zip";
    auto file = std::make_shared<ArchiveFile>(archive);
    HttpRequest request;
    request.url = source.url;
    request.timeout = source.timeout;
    request.bodyLimit = kPlatformToolsDownloadLimit + 1;
    // Redirections are not followed: only the exact address counts, and an answer that sends
    // the download elsewhere is not Google's download.
    request.followRedirects = false;
    request.sink = [file](std::string_view piece) { return file->write(piece); };
    Result<HttpReply> reply = source.fetch(request);
    const bool complete = file->close();
    if (!reply.ok()) throw UserFailure(reply.error(), "OSError");
    const int status = reply.value().status;
    if (status >= 300 && status < 400) throw UserFailure(std::string(kAddressChanged));
    if (status != 200) throw UserFailure("Unduhan Platform-Tools gagal: HTTP " + std::to_string(status) + ".");
    if (reply.value().bodySize > kPlatformToolsDownloadLimit) throw UserFailure(std::string(kDownloadTooLarge));
    if (!complete) throw UserFailure(std::string(kWriteFailed), "OSError");

    const fs::path unpacked = unpack_platform_tools(archive, folder->path() / "unpacked");
    if (!runnable(unpacked / "adb.exe")) throw UserFailure(std::string(kNotRunnable));
    return install_platform_tools(tools, unpacked, stamp()) / "adb.exe";
}

}  // namespace calvorinth::bridge
