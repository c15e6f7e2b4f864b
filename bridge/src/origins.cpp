#include "origins.hpp"

#include <boost/url/parse.hpp>

#include <algorithm>

namespace calvorinth::bridge {

bool https_origin(std::string_view origin) {
    auto parsed = boost::urls::parse_uri(origin);
    if (!parsed) return false;
    const auto& url = *parsed;
    return url.scheme_id() == boost::urls::scheme::https && url.has_authority() && !url.encoded_host().empty() &&
           !url.has_userinfo() && url.encoded_path().empty() && !url.has_query() && !url.has_fragment();
}

bool valid_origin(std::string_view origin) {
    if (origin.size() > 240) return false;
    auto space = [](unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r') || (c >= 0x1c && c <= 0x1f); };
    if (std::any_of(origin.begin(), origin.end(), space)) return false;
    return https_origin(origin);
}

}  // namespace calvorinth::bridge
