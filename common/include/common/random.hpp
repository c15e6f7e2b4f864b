#pragma once
#include <cstddef>
#include <string>

namespace calvorinth {

// Bytes from the operating system's cryptographically secure source. Throws std::system_error.
std::string secure_random_bytes(std::size_t count);

// URL-safe Base64 without padding of `bytes` random bytes (32 bytes give 43 characters).
std::string secure_token(std::size_t bytes = 32);

// Lower-case hexadecimal of `bytes` random bytes.
std::string secure_hex(std::size_t bytes);

}  // namespace calvorinth
