#include "common/temporary_folder.hpp"

#include "common/random.hpp"

#include <system_error>

namespace calvorinth {
namespace fs = std::filesystem;

TemporaryFolder::TemporaryFolder(const fs::path& parent, const std::string& prefix)
    : path_(parent / (prefix + secure_hex(8))) {
    if (!fs::create_directory(path_)) {
        throw fs::filesystem_error("the folder exists already", path_, std::make_error_code(std::errc::file_exists));
    }
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::replace);
}

TemporaryFolder::~TemporaryFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

}  // namespace calvorinth
