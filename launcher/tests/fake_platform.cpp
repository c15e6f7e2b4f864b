#include "fake_platform.hpp"

#include "files.hpp"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace calvorinth::launcher::test {
namespace fs = std::filesystem;

namespace {
class PosixAppendFile : public AppendFile {
public:
    explicit PosixAppendFile(int fd) : fd_(fd) {}
    ~PosixAppendFile() override { ::close(fd_); }
    Error write(std::string_view bytes) override {
        // O_APPEND: one write lands whole at the end, as on Windows with FILE_APPEND_DATA.
        if (::write(fd_, bytes.data(), bytes.size()) != ssize_t(bytes.size())) return std::string("short write");
        return std::nullopt;
    }

private:
    int fd_;
};
}  // namespace

Result<std::unique_ptr<AppendFile>> FakePlatform::openAppend(const fs::path& path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return Failed{errorText(std::error_code(errno, std::generic_category()), path)};
    return std::unique_ptr<AppendFile>(std::make_unique<PosixAppendFile>(fd));
}

Error FakePlatform::renameDirectory(const fs::path& from, const fs::path& to) {
    // Like MoveFileExW without replacing: an existing target, even an empty one, is an error.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
        return errorText(std::error_code(errno, std::generic_category()), to);
    }
    return std::nullopt;
}

}  // namespace calvorinth::launcher::test
