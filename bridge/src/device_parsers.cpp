#include "device_parsers.hpp"

#include "input_checks.hpp"
#include "numbers.hpp"
#include "unicode_text.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <utility>

namespace calvorinth::bridge {

namespace {

constexpr std::string_view kDefaultLabel = "HP Android";
constexpr std::size_t kMaxLabelLength = 80;  // code points
constexpr std::size_t kMaxServiceName = 128;
constexpr std::size_t kMaxServices = 64;
// Of any listing: ten thousand apps of two lines each.
constexpr std::size_t kMaxLines = 20'000;

// Lines separated by "\n", "\r\n" or "\r"; the first kMaxLines of them, what the phone says
// beyond them is not read.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size() && lines.size() < kMaxLines; ++i) {
        if (text[i] != '\n' && text[i] != '\r') continue;
        lines.push_back(text.substr(start, i - start));
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        start = i + 1;
    }
    if (start < text.size() && lines.size() < kMaxLines) lines.push_back(text.substr(start));
    return lines;
}

// Fields separated by runs of whitespace, ignoring leading and trailing whitespace.
std::vector<std::string_view> split_fields(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t field_start = std::string_view::npos;
    for (std::size_t pos = 0; pos < line.size();) {
        const std::size_t here = pos;
        if (is_space(next_code_point(line, pos))) {
            if (field_start != std::string_view::npos) {
                fields.push_back(line.substr(field_start, here - field_start));
                field_start = std::string_view::npos;
            }
        } else if (field_start == std::string_view::npos) {
            field_start = here;
        }
    }
    if (field_start != std::string_view::npos) fields.push_back(line.substr(field_start));
    return fields;
}

std::string_view strip(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t pos = begin;
        if (!is_space(next_code_point(text, pos))) break;
        begin = pos;
    }
    std::size_t end = begin;
    for (std::size_t pos = begin; pos < text.size();) {
        if (!is_space(next_code_point(text, pos))) end = pos;
    }
    return text.substr(begin, end - begin);
}

std::string_view without_trailing_dots(std::string_view text) {
    while (!text.empty() && text.back() == '.') text.remove_suffix(1);
    return text;
}

// Blanks inside one line of the app list and the battery dump.
bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view skip_blanks(std::string_view text) {
    while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
    return text;
}

std::string_view without_trailing_blanks(std::string_view text) {
    while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
    return text;
}

bool is_service_name(std::string_view name) {
    if (name.empty() || name.size() > kMaxServiceName) return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || is_ascii_digit(c) ||
               c == '_' || c == '-';
    });
}

std::string device_label(const std::vector<std::string_view>& fields) {
    constexpr std::string_view kModel = "model:";
    for (std::size_t i = 2; i < fields.size(); ++i) {
        if (!fields[i].starts_with(kModel)) continue;
        std::string model(fields[i].substr(kModel.size()));
        std::replace(model.begin(), model.end(), '_', ' ');
        // An empty model ("model:" alone, or only underscores) names nothing: the default label.
        if (std::all_of(model.begin(), model.end(), [](char c) { return c == ' '; })) break;
        return std::string(first_code_points(model, kMaxLabelLength));
    }
    return std::string(kDefaultLabel);
}

// "key: value" of dumpsys battery with an optionally negative integer value. Values too
// large for any check are clamped: they fail the range checks either way.
std::optional<std::pair<std::string_view, std::int64_t>> battery_field(std::string_view line) {
    line = skip_blanks(line);
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const std::string_view key = line.substr(0, colon);
    if (key != "level" && key != "scale" && key != "status") return std::nullopt;
    std::string_view value = without_trailing_blanks(skip_blanks(line.substr(colon + 1)));
    const bool negative = value.starts_with('-');
    if (negative) value.remove_prefix(1);
    if (value.empty() || !std::all_of(value.begin(), value.end(), is_ascii_digit)) {
        return std::nullopt;
    }
    constexpr std::int64_t kClamp = 1'000'000'000'000;
    std::int64_t number = 0;
    for (char c : value) number = std::min(kClamp, number * 10 + (c - '0'));
    return std::pair{key, negative ? -number : number};
}

// " * Label   com.package": a marker, blanks, the label, blanks, the package name.
std::optional<AppEntry> app_line(std::string_view line) {
    line = skip_blanks(line);
    if (line.empty() || (line.front() != '-' && line.front() != '*')) return std::nullopt;
    const std::string_view body = without_trailing_blanks(line.substr(1));
    const std::size_t last_blank = body.find_last_of(" \t");
    if (last_blank == std::string_view::npos) return std::nullopt;
    const std::string_view package = body.substr(last_blank + 1);
    // Between the marker and the package: blanks, at least one character of label, blanks.
    const std::string_view middle = body.substr(0, last_blank + 1);
    if (!has_package_shape(package) || middle.size() < 3 || !is_blank(middle.front())) {
        return std::nullopt;
    }
    return AppEntry{std::string(strip(middle)), std::string(package)};
}

// The server puts the package of a label of 30 or more characters on the next line, after
// blanks only: " * <long label>" then "<34 blanks>com.package".
std::optional<std::string_view> long_label_line(std::string_view line) {
    line = skip_blanks(line);
    if (line.size() < 2 || (line.front() != '-' && line.front() != '*') || !is_blank(line[1])) {
        return std::nullopt;
    }
    const std::string_view label = strip(line.substr(1));
    if (label.empty()) return std::nullopt;
    return label;
}

std::optional<std::string_view> continued_package(std::string_view line) {
    if (line.empty() || !is_blank(line.front())) return std::nullopt;
    const std::string_view package = without_trailing_blanks(skip_blanks(line));
    if (!has_package_shape(package)) return std::nullopt;
    return package;
}

}  // namespace

std::vector<Device> connected_wifi_devices(std::string_view devices_output,
                                           std::string_view mdns_output) {
    const std::string connect_suffix = "." + std::string(kAdbConnectService);
    std::map<std::string, std::string, std::less<>> advertised;  // name -> address
    for (std::string_view line : split_lines(mdns_output)) {
        const auto fields = split_fields(line);
        if (fields.size() != 3 || without_trailing_dots(fields[1]) != kAdbConnectService ||
            !is_endpoint(fields[2])) {
            continue;
        }
        const std::string name(without_trailing_dots(fields[0]));
        advertised[name] = std::string(fields[2]);
        advertised[name + connect_suffix] = std::string(fields[2]);
    }

    std::map<std::string, std::string> labels;  // address -> label, ordered by address
    for (std::string_view line : split_lines(devices_output)) {
        const auto fields = split_fields(line);
        if (fields.size() < 2 || fields[1] != "device") continue;
        const std::string_view serial = without_trailing_dots(fields[0]);
        std::string address;
        if (is_endpoint(serial)) {
            address = serial;
        } else if (auto found = advertised.find(serial); found != advertised.end()) {
            address = found->second;
        } else {
            continue;  // USB, or a name that nothing advertises
        }
        labels[address] = device_label(fields);
    }

    std::vector<Device> devices;
    for (auto& [address, label] : labels) devices.push_back({address, std::move(label)});
    return devices;
}

std::vector<Service> advertised_services(std::string_view mdns_output,
                                         std::string_view service_type) {
    std::vector<Service> services;
    std::set<std::pair<std::string, std::string>> seen;
    for (std::string_view line : split_lines(mdns_output)) {
        if (services.size() >= kMaxServices) break;
        const auto fields = split_fields(line);
        if (fields.size() != 3 || without_trailing_dots(fields[1]) != service_type) continue;
        const std::string_view name = without_trailing_dots(fields[0]);
        if (!is_service_name(name) || !is_endpoint(fields[2])) continue;
        Service service{std::string(name), std::string(fields[2])};
        if (seen.emplace(service.name, service.endpoint).second) {
            services.push_back(std::move(service));
        }
    }
    return services;
}

Battery parse_battery(std::string_view output) {
    std::optional<std::int64_t> level, scale, status;
    for (std::string_view line : split_lines(output)) {
        const auto field = battery_field(line);
        if (!field) continue;
        if (field->first == "level") level = field->second;
        else if (field->first == "scale") scale = field->second;
        else status = field->second;
    }
    if (!level || !scale || *scale < 1 || *scale > 10000 || *level < 0 || *level > *scale) {
        return {};
    }
    const double percent = static_cast<double>(*level * 100) / static_cast<double>(*scale);
    return {static_cast<int>(round_half_even(percent)), status == 2 || status == 5};
}

std::optional<std::string> server_version_mismatch(std::string_view output) {
    constexpr std::string_view kServer = "The server version (", kClient = ") does not match the client (";
    const std::size_t at = output.find(kServer);
    if (at == std::string_view::npos) return std::nullopt;
    const std::string_view rest = output.substr(at + kServer.size());
    const std::size_t middle = rest.find(kClient);
    if (middle == std::string_view::npos) return std::nullopt;
    const std::string_view phone = rest.substr(0, middle);
    const std::string_view after = rest.substr(middle + kClient.size());
    const std::string_view ours = after.substr(0, after.find(')'));
    const auto version = [](std::string_view v) {
        return !v.empty() && v.size() <= 32 && v.find_first_not_of("0123456789.") == std::string_view::npos;
    };
    if (!version(phone) || !version(ours) || ours.size() == after.size()) return std::nullopt;
    return "Versi server scrcpy di HP (" + std::string(phone) + ") tidak cocok dengan penghubung (" + std::string(ours) +
           "). Pasang ulang paket Calvorinth.";
}

std::vector<AppEntry> parse_apps(std::string_view output) {
    std::vector<AppEntry> apps;
    std::map<std::string, std::size_t, std::less<>> position;  // package -> index in apps
    const auto lines = split_lines(output);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::optional<AppEntry> app;
        if (i + 1 < lines.size()) {
            auto label = long_label_line(lines[i]);
            auto package = label ? continued_package(lines[i + 1]) : std::nullopt;
            if (package) {
                app = AppEntry{std::string(*label), std::string(*package)};
                ++i;
            }
        }
        if (!app) app = app_line(lines[i]);
        if (!app) continue;
        // The last line for a package wins, at the place of the first.
        if (auto found = position.find(app->package); found != position.end()) {
            apps[found->second] = std::move(*app);
        } else {
            position.emplace(app->package, apps.size());
            apps.push_back(std::move(*app));
        }
    }

    std::vector<std::pair<std::u32string, AppEntry>> keyed;
    keyed.reserve(apps.size());
    for (auto& app : apps) keyed.emplace_back(case_fold(app.label), std::move(app));
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<AppEntry> sorted;
    sorted.reserve(keyed.size());
    for (auto& [key, app] : keyed) sorted.push_back(std::move(app));
    return sorted;
}

boost::json::object to_json(const Device& device) {
    return {{"endpoint", device.endpoint}, {"label", device.label}};
}

boost::json::object to_json(const Service& service) {
    return {{"name", service.name}, {"endpoint", service.endpoint}};
}

boost::json::object to_json(const Battery& battery) {
    boost::json::object object;
    if (battery.level) object["level"] = *battery.level;
    else object["level"] = nullptr;
    object["charging"] = battery.charging;
    return object;
}

boost::json::object to_json(const AppEntry& app) {
    return {{"label", app.label}, {"package", app.package}};
}

boost::json::object devices_reply(const std::vector<Device>& devices,
                                  const std::vector<Service>& connect_services) {
    boost::json::array listed;
    std::set<std::string_view> addresses;
    for (const Device& device : devices) {
        listed.push_back(to_json(device));
        addresses.insert(device.endpoint);
    }
    boost::json::array nearby;
    for (const Service& service : connect_services) {
        if (!addresses.insert(service.endpoint).second) continue;
        nearby.push_back({{"endpoint", service.endpoint}, {"label", "Android"}, {"online", false}});
    }
    return {{"devices", std::move(listed)}, {"nearby", std::move(nearby)}};
}

boost::json::object apps_reply(const std::vector<AppEntry>& apps) {
    boost::json::array listed;
    for (const AppEntry& app : apps) listed.push_back(to_json(app));
    return {{"apps", std::move(listed)}};
}

std::vector<std::string> forwards_to(std::string_view list_output, std::string_view serial, std::string_view remote) {
    std::vector<std::string> locals;
    for (std::string_view line : split_lines(list_output)) {
        const std::vector<std::string_view> fields = split_fields(line);
        if (fields.size() == 3 && fields[0] == serial && fields[2] == remote && fields[1].starts_with("tcp:"))
            locals.emplace_back(fields[1]);
    }
    return locals;
}

}  // namespace calvorinth::bridge
