#include "common/atomic_file.hpp"

#include <algorithm>
#include <fstream>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace calvorinth {
namespace fs = std::filesystem;

namespace {

// Creates `path` anew, owner-only from the first moment: a stale file of that name is removed
// first, and an existing one (even a link planted in between) makes the creation fail.
std::error_code write_new_file(const fs::path& path, std::string_view contents) {
    std::error_code ignored;
    fs::remove(path, ignored);
#ifdef _WIN32
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::error_code(int(GetLastError()), std::system_category());
    std::error_code ec;
    while (!contents.empty() && !ec) {
        DWORD written = 0;
        const DWORD chunk = DWORD(std::min<std::size_t>(contents.size(), 1u << 30));
        if (!WriteFile(file, contents.data(), chunk, &written, nullptr))
            ec = std::error_code(int(GetLastError()), std::system_category());
        contents.remove_prefix(written);
    }
    CloseHandle(file);
    return ec;
#else
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return std::error_code(errno, std::generic_category());
    std::error_code ec;
    while (!contents.empty()) {
        const ssize_t written = ::write(fd, contents.data(), contents.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            ec = std::error_code(errno, std::generic_category());
            break;
        }
        contents.remove_prefix(std::size_t(written));
    }
    if (::close(fd) != 0 && !ec) ec = std::error_code(errno, std::generic_category());
    return ec;
#endif
}

}  // namespace

std::error_code write_file_atomic(const fs::path& target, std::string_view contents, const fs::path& temporary) {
    std::error_code ec;
    if (target.has_parent_path()) {
        fs::create_directories(target.parent_path(), ec);
        if (ec) return ec;
    }
    ec = write_new_file(temporary, contents);
    if (!ec) fs::rename(temporary, target, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
    }
    return ec;
}

std::error_code write_file_atomic(const fs::path& target, std::string_view contents) {
    fs::path temporary = target;
    temporary += ".tmp";
    return write_file_atomic(target, contents, temporary);
}

bool read_file(const fs::path& path, std::string& out, std::size_t limit) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out.clear();
    char buffer[16384];
    while (in) {
        in.read(buffer, sizeof buffer);
        std::size_t got = std::size_t(in.gcount());
        if (out.size() + got > limit) return false;
        out.append(buffer, got);
    }
    return !in.bad();
}

}  // namespace calvorinth
