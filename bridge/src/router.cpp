#include "router.hpp"

#include "constants.hpp"
#include "failure.hpp"

#include <algorithm>

namespace calvorinth::bridge {
namespace {

std::vector<std::string> split_path(std::string_view path) {
    std::vector<std::string> segments;
    if (!path.empty() && path.front() == '/') path.remove_prefix(1);
    while (true) {
        auto cut = path.find('/');
        segments.emplace_back(path.substr(0, cut));
        if (cut == std::string_view::npos) break;
        path.remove_prefix(cut + 1);
    }
    return segments;
}

bool is_parameter(const std::string& segment) {
    return segment.size() > 2 && segment.front() == '{' && segment.back() == '}';
}

bool matches(const std::vector<std::string>& pattern, const std::vector<std::string>& path,
             std::vector<std::string>& params) {
    if (pattern.size() != path.size()) return false;
    std::vector<std::string> found;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (is_parameter(pattern[i])) {
            if (path[i].empty()) return false;
            found.push_back(path[i]);
        } else if (pattern[i] != path[i]) {
            return false;
        }
    }
    params = std::move(found);
    return true;
}

}  // namespace

json::object RequestContext::json_body() const {
    json::value parsed;
    if (auto problem = parse_json(request.body(), parsed)) throw UserFailure(*problem, "JSONDecodeError");
    if (!parsed.is_object()) throw UserFailure(std::string(text::kInvalidRequest));
    return std::move(parsed.get_object());
}

Response json_reply(const json::value& body, http::status status) {
    Response reply{status, 11};
    reply.set(http::field::content_type, "application/json; charset=utf-8");
    reply.body() = to_json_text(body);
    reply.prepare_payload();
    return reply;
}

Response text_reply(http::status status, std::string_view text, std::string_view content_type) {
    Response reply{status, 11};
    reply.set(http::field::content_type, content_type);
    reply.body() = std::string(text);
    reply.prepare_payload();
    return reply;
}

void Router::add(http::verb method, std::string pattern, Handler handler) {
    auto segments = split_path(pattern);
    bool literal = std::none_of(segments.begin(), segments.end(), is_parameter);
    routes_.push_back({method, std::move(segments), literal, std::move(handler), {}});
}

void Router::add_socket(std::string pattern, SocketHandler handler) {
    auto segments = split_path(pattern);
    bool literal = std::none_of(segments.begin(), segments.end(), is_parameter);
    routes_.push_back({http::verb::get, std::move(segments), literal, {}, std::move(handler)});
}

void Router::add_upload(http::verb method, std::string pattern, UploadHandler handler) {
    auto segments = split_path(pattern);
    bool literal = std::none_of(segments.begin(), segments.end(), is_parameter);
    routes_.push_back({method, std::move(segments), literal, {}, {}, std::move(handler)});
}

Router::Match Router::find(http::verb method, std::string_view path, bool upgrade) const {
    const auto segments = split_path(path);
    const http::verb wanted = method == http::verb::head ? http::verb::get : method;
    for (bool literal_pass : {true, false}) {
        for (const auto& route : routes_) {
            if (route.literal != literal_pass || route.method != wanted) continue;
            if (upgrade != bool(route.socket)) continue;
            Match match;
            if (!matches(route.segments, segments, match.params)) continue;
            if (route.socket) match.socket = &route.socket;
            else if (route.upload) match.upload = &route.upload;
            else match.handler = &route.handler;
            return match;
        }
    }
    return {};
}

}  // namespace calvorinth::bridge
