#pragma once
// Reads the package name out of an APK: the ZIP's AndroidManifest.xml, binary (AXML) or text.

#include <optional>
#include <string>

namespace calvorinth::phonesim {

struct ApkInfo {
    std::string package;
    std::string label;  // empty when the manifest names none in plain text
};

// Nothing when the file is not a ZIP with a readable manifest naming a package.
std::optional<ApkInfo> read_apk(const std::string& path);

}  // namespace calvorinth::phonesim
