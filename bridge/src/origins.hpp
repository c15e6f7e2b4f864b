#pragma once
#include <string_view>

namespace calvorinth::bridge {

// A bare HTTPS origin: scheme https, a host name, no user or password, an empty path (not even
// "/"), no query, no fragment; a port is allowed.
bool https_origin(std::string_view origin);

// https_origin, at most 240 characters and no whitespace anywhere (the launcher's ticket rule).
bool valid_origin(std::string_view origin);

}  // namespace calvorinth::bridge
