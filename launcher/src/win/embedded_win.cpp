#include "embedded_win.hpp"

#ifndef CALVORINTH_PACKAGE_ZIP
#error "CALVORINTH_PACKAGE_ZIP names the package archive to carry"
#endif
#ifndef CALVORINTH_LOGO_JPEG
#error "CALVORINTH_LOGO_JPEG names the logo picture to carry"
#endif

// The bytes are included by the assembler, so the compiler never sees 15 MB of array text.
__asm__(".section .rdata,\"dr\"\n"
        ".balign 16\n"
        "calvorinth_package_begin:\n"
        ".incbin \"" CALVORINTH_PACKAGE_ZIP "\"\n"
        "calvorinth_package_end:\n"
        ".balign 16\n"
        "calvorinth_logo_begin:\n"
        ".incbin \"" CALVORINTH_LOGO_JPEG "\"\n"
        "calvorinth_logo_end:\n"
        ".text\n");

extern "C" const char calvorinth_package_begin[], calvorinth_package_end[];
extern "C" const char calvorinth_logo_begin[], calvorinth_logo_end[];

namespace calvorinth::launcher::win {

std::string_view embeddedPackage() {
    return {calvorinth_package_begin, std::size_t(calvorinth_package_end - calvorinth_package_begin)};
}

std::string_view embeddedLogo() {
    return {calvorinth_logo_begin, std::size_t(calvorinth_logo_end - calvorinth_logo_begin)};
}

}  // namespace calvorinth::launcher::win
