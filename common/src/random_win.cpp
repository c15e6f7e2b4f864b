#include "common/random.hpp"

#include <windows.h>
#include <bcrypt.h>
#include <system_error>

namespace calvorinth {

namespace {

using GenRandom = NTSTATUS(WINAPI*)(BCRYPT_ALG_HANDLE, PUCHAR, ULONG, ULONG);

// bcrypt.dll is not a KnownDLL: an import would let a file of that name beside the program be
// loaded instead. It is loaded from System32 only, once.
GenRandom genRandom() {
    static const GenRandom function = [] {
        HMODULE module = ::LoadLibraryExW(L"bcrypt.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        return module ? reinterpret_cast<GenRandom>(reinterpret_cast<void*>(::GetProcAddress(module, "BCryptGenRandom")))
                      : nullptr;
    }();
    return function;
}

}  // namespace

std::string secure_random_bytes(std::size_t count) {
    GenRandom generate = genRandom();
    if (!generate) throw std::system_error(int(::GetLastError()), std::system_category(), "bcrypt.dll");
    std::string out(count, '\0');
    NTSTATUS status = generate(nullptr, reinterpret_cast<PUCHAR>(out.data()), ULONG(count),
                               BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (status != 0) throw std::system_error(int(status), std::system_category(), "BCryptGenRandom");
    return out;
}

}  // namespace calvorinth
