#include "health.hpp"

#include "common/atomic_file.hpp"
#include "common/json.hpp"

#include <algorithm>

namespace calvorinth::launcher {

namespace {

bool sameName(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](char x, char y) { return std::tolower((unsigned char)x) == std::tolower((unsigned char)y); });
}

std::optional<json::value> firstValue(std::string_view text) {
    json::stream_parser parser;
    boost::system::error_code ec;
    parser.write_some(text.data(), text.size(), ec);
    if (!ec && !parser.done()) parser.finish(ec);
    if (ec || !parser.done()) return std::nullopt;
    return parser.release();
}

// A member that is present must have the field's type (null leaves the field as it is).
template <class Take>
bool takeMember(const json::value& value, Take take) {
    if (value.is_null()) return true;
    return take(value);
}

}  // namespace

std::optional<HealthReply> readHealth(std::string_view body) {
    auto value = firstValue(body.substr(0, kHealthReadLimit));
    if (!value) return std::nullopt;
    HealthReply reply;
    if (value->is_null()) return reply;
    if (!value->is_object()) return std::nullopt;
    for (const auto& member : value->get_object()) {
        const json::value& v = member.value();
        bool ok = true;
        if (sameName(member.key(), "app")) {
            ok = takeMember(v, [&](const json::value& x) { return x.is_string() && (reply.app = x.get_string(), true); });
        } else if (sameName(member.key(), "version")) {
            ok = takeMember(v, [&](const json::value& x) {
                return x.is_string() && (reply.version = x.get_string(), true);
            });
        } else if (sameName(member.key(), "desktop")) {
            ok = takeMember(v, [&](const json::value& x) { return x.is_bool() && (reply.desktop = x.get_bool(), true); });
        }
        if (!ok) return std::nullopt;
    }
    return reply;
}

std::string bridgeURL(std::string_view path) {
    return "http://" + std::string(kBridgeHost) + ":" + std::to_string(kBridgePort) + std::string(path);
}

bool healthy(Platform& platform, const Timing& timing) {
    HttpRequest request;
    request.url = bridgeURL("/api/health");
    request.timeout = timing.healthTimeout;
    request.bodyLimit = kHealthReadLimit;
    auto reply = platform.http(request);
    if (!reply.ok()) return false;
    auto health = readHealth(reply.value().body);
    return health && health->app == kAppName && health->version == kVersion && health->desktop;
}

std::string readSessionToken(const std::filesystem::path& stateDirectory) {
    std::string text;
    json::value value;
    if (!read_file(stateDirectory / "runtime.json", text, 64 * 1024) || parse_json(text, value) || !value.is_object()) {
        return "";
    }
    std::string token;
    for (const auto& member : value.get_object()) {
        if (sameName(member.key(), "token") && member.value().is_string()) token = member.value().get_string();
    }
    return token;
}

}  // namespace calvorinth::launcher
