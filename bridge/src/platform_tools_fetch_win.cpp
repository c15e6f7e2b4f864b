#include "platform_tools_download.hpp"

#include "common/win/http.hpp"

namespace calvorinth::bridge {

HttpFetch platform_tools_fetch() { return win::winHttpRequest; }

}  // namespace calvorinth::bridge
