#include "common/random.hpp"

#include "common/base64.hpp"

namespace calvorinth {

std::string secure_token(std::size_t bytes) { return base64url_encode(secure_random_bytes(bytes)); }

std::string secure_hex(std::size_t bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string raw = secure_random_bytes(bytes);
    std::string out;
    out.reserve(raw.size() * 2);
    for (unsigned char c : raw) {
        out += kDigits[c >> 4];
        out += kDigits[c & 15];
    }
    return out;
}

}  // namespace calvorinth
