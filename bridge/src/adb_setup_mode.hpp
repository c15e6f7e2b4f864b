#pragma once
// `bridge --setup-adb`: the manual starter's first step. Makes sure a working ADB is there
// (asking on the console before any download) and says where, or why not.

#include <filesystem>
#include <iosfwd>

namespace calvorinth::bridge {

// 0 with a working ADB, 1 with the console's text of why there is none.
int run_adb_setup(const std::filesystem::path& root, std::istream& in, std::ostream& out);

}  // namespace calvorinth::bridge
