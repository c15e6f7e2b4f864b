#include "common/random.hpp"

#include <windows.h>
#include <bcrypt.h>
#include <system_error>

namespace calvorinth {

std::string secure_random_bytes(std::size_t count) {
    std::string out(count, '\0');
    NTSTATUS status = ::BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(out.data()), ULONG(count),
                                        BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (status != 0) throw std::system_error(int(status), std::system_category(), "BCryptGenRandom");
    return out;
}

}  // namespace calvorinth
