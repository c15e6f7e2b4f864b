// kovane: links as the launcher receives them on its command line, and the setup file names
// that carry the same request. A request read from either must survive URI() and parseLink.

#include "expect.hpp"
#include "link.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

using namespace calvorinth::launcher;

void check_request(const linkRequest& request) {
    FUZZ_EXPECT(validOrigin(request.origin));
    FUZZ_EXPECT(validState(request.state));
    const std::string uri = request.URI();
    const auto again = parseLink(uri);
    FUZZ_EXPECT(again.ok() && again.value() && *again.value() == request);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    const auto link = parseLink(text);
    if (!link.ok()) FUZZ_EXPECT(!link.error().empty());
    else if (link.value()) check_request(*link.value());

    if (const auto setup = setupLink(text)) check_request(*setup);

    // Any origin the launcher accepts can be handed on in a link.
    if (validOrigin(text)) check_request({std::string(text), std::string(64, 'a')});
    return 0;
}
