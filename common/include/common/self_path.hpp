#pragma once
#include <filesystem>

namespace calvorinth {

// The running executable's own file, absolute.
std::filesystem::path executable_path();

}  // namespace calvorinth
