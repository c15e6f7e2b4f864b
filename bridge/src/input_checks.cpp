#include "input_checks.hpp"

#include "failure.hpp"
#include "numbers.hpp"

#include <algorithm>
#include <array>
#include <cstddef>

namespace calvorinth::bridge {

namespace {

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_word_char(char c) { return is_ascii_letter(c) || is_ascii_digit(c) || c == '_'; }

constexpr std::size_t kMaxPackageLength = 200;

// Reads 1 to `max_digits` decimal digits at `pos`; nothing when there are none or too many.
std::optional<std::string_view> digit_run(std::string_view text, std::size_t& pos,
                                          std::size_t max_digits) {
    const std::size_t start = pos;
    while (pos < text.size() && is_ascii_digit(text[pos])) ++pos;
    const std::size_t length = pos - start;
    if (length == 0 || length > max_digits) return std::nullopt;
    return text.substr(start, length);
}

unsigned to_unsigned(std::string_view digits) {
    unsigned value = 0;
    for (char c : digits) value = value * 10 + static_cast<unsigned>(c - '0');
    return value;
}

struct Network {
    std::uint32_t base;
    int prefix;
};

constexpr std::uint32_t ipv4(unsigned a, unsigned b, unsigned c, unsigned d) {
    return (a << 24) | (b << 16) | (c << 8) | d;
}

// Address blocks that are not globally reachable: a phone on the user's own network
// has one of these addresses. 100.64.0.0/10 (carrier-grade NAT) is deliberately absent.
constexpr std::array kLocalNetworks = {
    Network{ipv4(0, 0, 0, 0), 8},        Network{ipv4(10, 0, 0, 0), 8},
    Network{ipv4(169, 254, 0, 0), 16},   Network{ipv4(172, 16, 0, 0), 12},
    Network{ipv4(192, 0, 0, 0), 24},     Network{ipv4(192, 0, 0, 170), 31},
    Network{ipv4(192, 0, 2, 0), 24},     Network{ipv4(192, 168, 0, 0), 16},
    Network{ipv4(198, 18, 0, 0), 15},    Network{ipv4(198, 51, 100, 0), 24},
    Network{ipv4(203, 0, 113, 0), 24},   Network{ipv4(240, 0, 0, 0), 4},
    Network{ipv4(255, 255, 255, 255), 32},
};

bool in_network(std::uint32_t address, Network network) {
    const std::uint32_t mask = network.prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - network.prefix);
    return (address & mask) == (network.base & mask);
}

bool is_local_address(std::uint32_t address) {
    // Globally reachable exceptions inside 192.0.0.0/24.
    if (address == ipv4(192, 0, 0, 9) || address == ipv4(192, 0, 0, 10)) return false;
    if (address == ipv4(0, 0, 0, 0)) return false;
    if (in_network(address, {ipv4(127, 0, 0, 0), 8})) return false;
    for (const Network& network : kLocalNetworks) {
        if (in_network(address, network)) return true;
    }
    return false;
}

}  // namespace

std::int64_t number(const boost::json::value& value, std::int64_t lo, std::int64_t hi) {
    // Only JSON integers count: Boost.JSON keeps booleans apart and parses 5.0 as a double.
    std::optional<std::int64_t> integer;
    if (value.is_int64()) {
        integer = value.get_int64();
    } else if (value.is_uint64() && value.get_uint64() <= static_cast<std::uint64_t>(INT64_MAX)) {
        integer = static_cast<std::int64_t>(value.get_uint64());
    }
    if (!integer || *integer < lo || *integer > hi) throw UserFailure(std::string(kNumberRefused));
    return *integer;
}

bool is_package_name(std::string_view text) {
    return text.size() <= kMaxPackageLength && has_package_shape(text);
}

bool has_package_shape(std::string_view text) {
    if (text.empty() || !is_ascii_letter(text[0])) return false;
    std::size_t pos = 1;
    while (pos < text.size() && is_word_char(text[pos])) ++pos;
    std::size_t groups = 0;
    while (pos < text.size()) {
        if (text[pos] != '.') return false;
        const std::size_t start = ++pos;
        while (pos < text.size() && is_word_char(text[pos])) ++pos;
        if (pos == start) return false;
        ++groups;
    }
    return groups > 0;
}

std::string package_name(const boost::json::value& value) {
    if (!value.is_string() || !is_package_name(value.get_string())) {
        throw UserFailure(std::string(kPackageRefused));
    }
    return std::string(value.get_string());
}

std::optional<std::string_view> endpoint_refusal(std::string_view text) {
    std::array<std::string_view, 4> groups;
    std::size_t pos = 0;
    for (std::size_t i = 0; i < groups.size(); ++i) {
        if (i > 0) {
            if (pos >= text.size() || text[pos] != '.') return kEndpointShapeRefused;
            ++pos;
        }
        auto group = digit_run(text, pos, 3);
        if (!group) return kEndpointShapeRefused;
        groups[i] = *group;
    }
    if (pos >= text.size() || text[pos] != ':') return kEndpointShapeRefused;
    ++pos;
    auto port = digit_run(text, pos, 5);
    if (!port || pos != text.size()) return kEndpointShapeRefused;

    std::uint32_t address = 0;
    for (std::string_view group : groups) {
        // Digits that do not form a valid IPv4 address (a group above 255, or a leading zero,
        // which some tools read as octal) get the same text as an unusable address: the
        // shape is right, the address is not.
        if (group.size() > 1 && group[0] == '0') return kEndpointRangeRefused;
        const unsigned octet = to_unsigned(group);
        if (octet > 255) return kEndpointRangeRefused;
        address = (address << 8) | octet;
    }
    const unsigned port_number = to_unsigned(*port);
    if (port_number < 1 || port_number > 65535 || !is_local_address(address)) {
        return kEndpointRangeRefused;
    }
    return std::nullopt;
}

bool is_endpoint(std::string_view text) { return !endpoint_refusal(text); }

std::string endpoint(const boost::json::value& value) {
    if (!value.is_string()) throw UserFailure(std::string(kEndpointShapeRefused));
    const std::string_view text = value.get_string();
    if (auto refusal = endpoint_refusal(text)) throw UserFailure(std::string(*refusal));
    return std::string(text);
}

bool is_lower_hex(std::string_view text, std::size_t min, std::size_t max) {
    return text.size() >= min && text.size() <= max &&
           std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace calvorinth::bridge
