#include "common/atomic_file.hpp"

#include <fstream>

namespace calvorinth {
namespace fs = std::filesystem;

std::error_code write_file_atomic(const fs::path& target, std::string_view contents, const fs::path& temporary) {
    std::error_code ec;
    if (target.has_parent_path()) {
        fs::create_directories(target.parent_path(), ec);
        if (ec) return ec;
    }
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out) return std::make_error_code(std::errc::permission_denied);
        std::error_code ignored;
        fs::permissions(temporary, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace,
                        ignored);
        out.write(contents.data(), std::streamsize(contents.size()));
        out.flush();
        if (!out) {
            out.close();
            fs::remove(temporary, ignored);
            return std::make_error_code(std::errc::io_error);
        }
    }
    fs::rename(temporary, target, ec);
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
