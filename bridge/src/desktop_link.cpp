#include "desktop_link.hpp"
#include "input_checks.hpp"

#include "common/atomic_file.hpp"
#include "common/json.hpp"
#include "origins.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

namespace calvorinth::bridge {
namespace fs = std::filesystem;
namespace {

constexpr std::size_t kTicketLimit = 2048;
constexpr double kMaxAheadSeconds = 10;
constexpr double kMaxAgeSeconds = 180;

bool valid_state(std::string_view state) { return is_lower_hex(state, 64, 64); }

// `created` is a number, or a string holding one.
std::optional<double> to_seconds(const json::value& value) {
    if (value.is_int64()) return double(value.get_int64());
    if (value.is_uint64()) return double(value.get_uint64());
    if (value.is_double()) return value.get_double();
    if (value.is_string()) {
        std::string_view text = value.get_string();
        while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
        while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
        if (!text.empty() && text.front() == '+') text.remove_prefix(1);
        double result = 0;
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), result);
        if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
        return result;
    }
    return std::nullopt;
}

}  // namespace

bool DesktopLink::consume(std::string_view state, std::string_view origin) const {
    return consume(state, origin, std::chrono::system_clock::now());
}

bool DesktopLink::consume(std::string_view state, std::string_view origin,
                          std::chrono::system_clock::time_point now) const {
    if (!state_dir_) return false;
    if (!valid_state(state)) return false;
    if (!valid_origin(origin)) return false;

    const fs::path tickets = *state_dir_ / "tickets";
    const fs::path ticket = tickets / (std::string(state) + ".json");
    std::string contents;
    if (!read_file(ticket, contents, kTicketLimit)) return false;

    json::value parsed;
    if (parse_json(contents, parsed) || !parsed.is_object()) return false;
    const auto& object = parsed.get_object();
    auto created_it = object.find("created");
    auto origin_it = object.find("origin");
    if (created_it == object.end() || origin_it == object.end()) return false;
    auto created = to_seconds(created_it->value());
    if (!created || !std::isfinite(*created)) return false;
    if (!origin_it->value().is_string() || origin_it->value().get_string() != origin) return false;

    double now_seconds = std::chrono::duration<double>(now.time_since_epoch()).count();
    double age = now_seconds - *created;
    if (age < -kMaxAheadSeconds || age > kMaxAgeSeconds) return false;

    // Moving the ticket away is what makes it single-use.
    std::error_code ec;
    const fs::path used = tickets / (std::string(state) + ".used");
    fs::rename(ticket, used, ec);
    if (ec) return false;
    fs::remove(used, ec);
    return true;
}

}  // namespace calvorinth::bridge
