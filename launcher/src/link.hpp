#pragma once
// kovane: links, the setup file name pattern and the origin and state rules they share.

#include "common/result.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace calvorinth::launcher {

// A website's pending hand-over: its origin and the one-time state it made up.
struct linkRequest {
    std::string origin;
    std::string state;

    // "kovane://connect?origin=…&state=…", escaped so that parseLink gives this request back.
    std::string URI() const;

    bool operator==(const linkRequest&) const = default;
};

// A bare HTTPS origin of at most 240 bytes.
bool validOrigin(std::string_view text);
// Exactly 64 lower-case hexadecimal characters.
bool validState(std::string_view text);

// A connect request, nothing for the open action, or one of the link errors.
Result<std::optional<linkRequest>> parseLink(std::string_view text);

// The request carried by a downloaded setup file's name, if any.
std::optional<linkRequest> setupLink(std::string_view path);

}  // namespace calvorinth::launcher
