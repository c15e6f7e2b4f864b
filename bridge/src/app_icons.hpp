#pragma once
// App icons: the phone icon program renders each app's icon to a PNG; the bridge caches them
// per phone and package and hands them to the page as data URLs.
#include "router.hpp"

#include "common/json.hpp"

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace calvorinth::bridge {

// (phone, package) to "data:image/png;base64,…".
using IconCache = std::map<std::pair<std::string, std::string>, std::string>;

inline constexpr std::size_t kIconsPerRequest = 24;
inline constexpr std::string_view kTooManyIcons = "Maksimal 24 ikon per permintaan.";
inline constexpr std::string_view kForeignIconPackage = "Paket ikon harus berasal dari daftar aplikasi HP terhubung.";

inline constexpr std::string_view kIconProgramPath = "/data/local/tmp/phone-icons-v3.jar";

// Applies the icon program's output for `packages` of `phone`: PHONE_ICON lines with a strict
// Base64 PNG go into the cache (clearing the package's error), PHONE_ICON_ERROR lines for one
// of the packages or for "context" into `errors`. Everything else is ignored.
void accept_icons(std::string_view output, const std::vector<std::string>& packages, const std::string& phone,
                  IconCache& cache, json::object& errors);

// The APK files that one `pm path` output names: only paths under the app roots, at most
// eight, the base APK first.
std::vector<std::string> installed_apk_paths(std::string_view output);

// POST /api/icons.
void add_icon_routes(Router& router);

}  // namespace calvorinth::bridge
