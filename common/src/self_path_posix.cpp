#include "common/self_path.hpp"

namespace calvorinth {

std::filesystem::path executable_path() { return std::filesystem::canonical("/proc/self/exe"); }

}  // namespace calvorinth
