#include "files.hpp"

#include "common/path_text.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>

namespace calvorinth::launcher {
namespace fs = std::filesystem;

namespace {
constexpr fs::perms kOwnerAll = fs::perms::owner_all;
constexpr fs::perms kOwnerReadWrite = fs::perms::owner_read | fs::perms::owner_write;

}  // namespace

std::string errorText(const std::error_code& ec, const fs::path& path) {
    return path_utf8(path) + ": " + ec.message();
}

Error makeDirectories(const fs::path& path) {
    std::error_code ec;
    if (fs::is_directory(path, ec)) return std::nullopt;
    fs::path parent = path.parent_path();
    if (!parent.empty() && parent != path) {
        if (Error error = makeDirectories(parent)) return error;
    }
    if (fs::create_directory(path, ec)) {
        std::error_code ignored;
        fs::permissions(path, kOwnerAll, fs::perm_options::replace, ignored);
        return std::nullopt;
    }
    if (ec) return errorText(ec, path);
    // Not created, no error: it exists; fine only when it is a folder.
    if (!fs::is_directory(path, ec)) return errorText(std::make_error_code(std::errc::not_a_directory), path);
    return std::nullopt;
}

Error writeFile(const fs::path& path, std::string_view bytes, FileMode mode) {
    errno = 0;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) {
        int error = errno ? errno : EACCES;
        return errorText(std::error_code(error, std::generic_category()), path);
    }
    std::error_code ignored;
    fs::permissions(path, mode == FileMode::executable ? kOwnerAll : kOwnerReadWrite, fs::perm_options::replace,
                    ignored);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    out.close();
    if (!out) return errorText(std::make_error_code(std::errc::io_error), path);
    return std::nullopt;
}

void removeAll(const fs::path& path) {
    std::error_code ignored;
    fs::remove_all(path, ignored);
}

bool isFileNotDirectory(const fs::path& path) {
    std::error_code ec;
    fs::file_status status = fs::status(path, ec);
    return !ec && fs::exists(status) && !fs::is_directory(status);
}

}  // namespace calvorinth::launcher
