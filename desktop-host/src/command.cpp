#include "command.hpp"

#include <boost/json.hpp>

#include <array>
#include <cmath>
#include <limits>

namespace calvorinth::desktop {

namespace json = boost::json;

namespace {

struct KeyEntry {
    std::string_view name;
    std::array<std::uint16_t, 2> codes;
    std::size_t count;
};

constexpr std::array<KeyEntry, 16> kKeys{{
    {"enter", {0x0D}, 1},     {"tab", {0x09}, 1},        {"escape", {0x1B}, 1},
    {"backspace", {0x08}, 1}, {"delete", {0x2E}, 1},     {"left", {0x25}, 1},
    {"up", {0x26}, 1},        {"right", {0x27}, 1},      {"down", {0x28}, 1},
    {"home", {0x24}, 1},      {"end", {0x23}, 1},        {"win", {0x5B}, 1},
    {"ctrl+c", {0x11, 0x43}, 2}, {"ctrl+v", {0x11, 0x56}, 2}, {"ctrl+a", {0x11, 0x41}, 2},
    {"alt+tab", {0x12, 0x09}, 2},
}};

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// JSON null leaves a member at its zero value.
bool read_text(const json::value& v, std::string& out) {
    if (v.is_null()) return true;
    if (!v.is_string()) return false;
    out.assign(v.get_string().data(), v.get_string().size());
    return true;
}

bool read_number(const json::value& v, double& out) {
    if (v.is_null()) return true;
    if (v.is_double()) out = v.get_double();
    else if (v.is_int64()) out = static_cast<double>(v.get_int64());
    else if (v.is_uint64()) out = static_cast<double>(v.get_uint64());
    else return false;
    return true;
}

bool read_integer(const json::value& v, std::int64_t& out) {
    if (v.is_null()) return true;
    if (v.is_int64()) out = v.get_int64();
    else if (v.is_uint64() && v.get_uint64() <= std::uint64_t(std::numeric_limits<std::int64_t>::max()))
        out = static_cast<std::int64_t>(v.get_uint64());
    else return false;
    return true;
}

}  // namespace

std::optional<Command> decode_command(std::string_view body) {
    if (body.size() > kInputBodyLimit) return std::nullopt;
    json::stream_parser parser;
    boost::system::error_code ec;
    std::size_t used = parser.write_some(body.data(), body.size(), ec);
    if (ec) return std::nullopt;
    // write_some stops after the first complete value: what follows must be white space.
    for (std::size_t i = used; i < body.size(); ++i)
        if (!is_space(body[i])) return std::nullopt;
    parser.finish(ec);
    if (ec || !parser.done()) return std::nullopt;
    json::value value = parser.release();
    if (!value.is_object()) return std::nullopt;
    Command command;
    for (const auto& [key, member] : value.get_object()) {
        bool ok = false;
        if (key == "action") ok = read_text(member, command.action);
        else if (key == "x") ok = read_number(member, command.x);
        else if (key == "y") ok = read_number(member, command.y);
        else if (key == "delta") ok = read_integer(member, command.delta);
        else if (key == "key") ok = read_text(member, command.key);
        else if (key == "text") ok = read_text(member, command.text);
        if (!ok) return std::nullopt;
    }
    return command;
}

std::u32string code_points(std::string_view s) {
    std::u32string out;
    for (std::size_t i = 0; i < s.size();) {
        auto c = static_cast<unsigned char>(s[i]);
        int extra = c < 0x80 ? 0 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
        char32_t cp = extra == 0 ? c : extra == 1 ? c & 0x1F : extra == 2 ? c & 0x0F : c & 0x07;
        for (int k = 1; k <= extra && i + k < s.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        out.push_back(cp);
        i += 1 + extra;
    }
    return out;
}

std::optional<std::string> validate(const Command& c) {
    // NaN fails every comparison: test for the range, not against it.
    if (!(c.x >= 0 && c.x <= 1) || !(c.y >= 0 && c.y <= 1)) return "invalid position";
    const std::string& a = c.action;
    if (a == "up" || a == "down" || a == "move" || a == "click" || a == "right" || a == "double" ||
        a == "release")
        return std::nullopt;
    if (a == "key") {
        if (key_codes(c.key).empty()) return "unsupported key";
        return std::nullopt;
    }
    if (a == "text") {
        if (c.text.find('\0') != std::string::npos || code_points(c.text).size() > kTextLimit) return "invalid text";
        return std::nullopt;
    }
    if (a == "scroll") {
        if (c.delta < -10 || c.delta > 10) return "invalid scroll";
        return std::nullopt;
    }
    return "unsupported action";
}

std::span<const std::uint16_t> key_codes(std::string_view name) {
    for (const auto& entry : kKeys)
        if (entry.name == name) return {entry.codes.data(), entry.count};
    return {};
}

}  // namespace calvorinth::desktop
