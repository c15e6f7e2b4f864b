#include "common/json.hpp"

namespace calvorinth {

std::string to_json_text(const json::value& value) { return json::serialize(value); }

std::optional<std::string> json_string(const json::object& object, std::string_view key) {
    auto it = object.find(key);
    if (it == object.end() || !it->value().is_string()) return std::nullopt;
    return std::string(it->value().get_string());
}

std::optional<std::string> parse_json(std::string_view text, json::value& out) {
    boost::system::error_code ec;
    json::parse_options options;
    options.max_depth = 64;
    out = json::parse(text, ec, {}, options);
    if (ec) return ec.message();
    return std::nullopt;
}

}  // namespace calvorinth
