#include "platform_tools_download.hpp"

namespace calvorinth::bridge {

HttpFetch platform_tools_fetch() { return {}; }

}  // namespace calvorinth::bridge
