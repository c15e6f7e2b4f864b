#pragma once
// Checks on values that arrive from the page before they reach ADB or the phone.
// Each refusal throws UserFailure with the text the page shows.

#include <boost/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace calvorinth::bridge {

inline constexpr std::string_view kNumberRefused = "Nilai kontrol di luar batas.";
inline constexpr std::string_view kPackageRefused = "Nama paket aplikasi tidak valid.";
inline constexpr std::string_view kEndpointShapeRefused =
    "Masukkan IPv4:port dari halaman Debugging nirkabel, misalnya 192.168.1.65:45173.";
inline constexpr std::string_view kEndpointRangeRefused =
    "Gunakan alamat IP lokal HP dan port yang valid.";

// A JSON integer (not a boolean, not any JSON number with a fraction or exponent form)
// with lo <= value <= hi.
std::int64_t number(const boost::json::value& value, std::int64_t lo, std::int64_t hi);

// An Android package name: ASCII letter, then letters, digits or '_', then one or more
// ".segment" groups; at most 200 characters.
std::string package_name(const boost::json::value& value);
bool is_package_name(std::string_view text);
// Lower-case hexadecimal digits only (ids and states the page makes), with a length in [min, max].
bool is_lower_hex(std::string_view text, std::size_t min, std::size_t max);
// The same shape without the length limit, for reading package names that tools print.
bool has_package_shape(std::string_view text);

// A wireless debugging address "IPv4:port" on a local network; returned unchanged.
std::string endpoint(const boost::json::value& value);
bool is_endpoint(std::string_view text);
// The refusal text for `text`, or nothing when it is a usable address.
std::optional<std::string_view> endpoint_refusal(std::string_view text);

}  // namespace calvorinth::bridge
