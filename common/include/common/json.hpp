#pragma once
// Small helpers over Boost.JSON used by every program.

#include <boost/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace calvorinth {

namespace json = boost::json;

// Compact serialisation (no spaces), keys in insertion order.
std::string to_json_text(const json::value& value);

// The string member `key` of `object`, or nothing when absent or not a string.
std::optional<std::string> json_string(const json::object& object, std::string_view key);

// Parses `text` into `out`; returns the parser's message on failure.
std::optional<std::string> parse_json(std::string_view text, json::value& out);

}  // namespace calvorinth
