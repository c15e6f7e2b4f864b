#include "common/random.hpp"

#include <cerrno>
#include <sys/random.h>
#include <system_error>

namespace calvorinth {

std::string secure_random_bytes(std::size_t count) {
    std::string out(count, '\0');
    std::size_t filled = 0;
    while (filled < count) {
        ssize_t n = ::getrandom(out.data() + filled, count - filled, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), "getrandom");
        }
        filled += std::size_t(n);
    }
    return out;
}

}  // namespace calvorinth
