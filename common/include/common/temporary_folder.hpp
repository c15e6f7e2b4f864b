#pragma once
#include <filesystem>
#include <string>

namespace calvorinth {

// A fresh owner-only folder `<parent>/<prefix><16 random hex digits>`, removed with everything in
// it when this goes. Throws std::filesystem::filesystem_error when it cannot be made.
class TemporaryFolder {
public:
    TemporaryFolder(const std::filesystem::path& parent, const std::string& prefix);
    ~TemporaryFolder();
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace calvorinth
