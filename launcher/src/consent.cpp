#include "consent.hpp"

#include "constants.hpp"
#include "files.hpp"

#include "common/atomic_file.hpp"
#include "common/random.hpp"

#include <boost/url/parse.hpp>

#include <algorithm>

#ifndef CALVORINTH_WEBSITE
#error "CALVORINTH_WEBSITE (the product's public website origin) is a build setting"
#endif

namespace calvorinth::launcher {
namespace fs = std::filesystem;

namespace {

// Object keys in sorted order, at every depth.
json::value sortedKeys(const json::value& value) {
    if (value.is_array()) {
        json::array out;
        for (const auto& item : value.get_array()) out.push_back(sortedKeys(item));
        return out;
    }
    if (!value.is_object()) return value;
    std::vector<const json::key_value_pair*> members;
    for (const auto& member : value.get_object()) members.push_back(&member);
    std::sort(members.begin(), members.end(), [](auto* a, auto* b) { return a->key() < b->key(); });
    json::object out;
    for (auto* member : members) out.emplace(member->key(), sortedKeys(member->value()));
    return out;
}

std::vector<std::string> readTrustedOrigins(const fs::path& file) {
    std::vector<std::string> origins;
    std::string text;
    json::value value;
    if (!read_file(file, text) || parse_json(text, value) || !value.is_array()) return origins;
    for (const auto& item : value.get_array()) {
        origins.push_back(item.is_string() ? std::string(item.get_string()) : std::string());
    }
    return origins;
}

bool loopbackHost(std::string_view origin) {
    auto url = boost::urls::parse_uri(origin);
    if (!url) return false;
    switch (url->host_type()) {
    case boost::urls::host_type::ipv4:
        return url->host_ipv4_address().is_loopback();
    case boost::urls::host_type::ipv6: {
        auto address = url->host_ipv6_address();
        // ::1, or ::ffff:127.x.x.x (an IPv4 loopback address in mapped form)
        return address.is_loopback() || (address.is_v4_mapped() && address.to_bytes()[12] == 127);
    }
    default:
        return url->encoded_host() == "localhost";
    }
}

}  // namespace

Error writeJSONText(const fs::path& path, std::string_view text) {
    if (Error error = makeDirectories(path.parent_path())) return error;
    // A temporary name of this writer's own: two launchers writing the same file at once must
    // not write into one temporary file.
    fs::path temporary = path;
    try {
        temporary += "." + secure_hex(8) + ".tmp";
    } catch (const std::system_error& error) {
        return std::string(error.what());
    }
    if (Error error = writeFile(temporary, text)) return error;
    // The rename replaces the old file in one step on both platforms.
    std::error_code ec;
    fs::rename(temporary, path, ec);
    if (ec) {
        removeAll(temporary);
        return errorText(ec, path);
    }
    return std::nullopt;
}

Error writeJSON(const fs::path& path, const json::value& value) {
    return writeJSONText(path, json::serialize(sortedKeys(value)));
}

Error approve(Platform& platform, Log& log, const fs::path& stateDirectory, const linkRequest& request) {
    fs::path trustedFile = stateDirectory / "trusted-origins.json";
    std::vector<std::string> trusted = readTrustedOrigins(trustedFile);
    if (std::find(trusted.begin(), trusted.end(), request.origin) == trusted.end()) {
        std::string question = "Izinkan website berikut mengendalikan aplikasi HP melalui Calvorinth?\n\n" +
                               request.origin +
                               "\n\nIzinkan hanya website Calvorinth milik Anda. Tidak perlu menyalin kode. "
                               "Izin website disimpan pada PC ini.";
        if (platform.box(question, kBoxQuestion) != kAnswerYes) return "Izin website dibatalkan";
        // Another launcher may have approved a website while the question was open: the list
        // is read again right before the write, so its approval is kept.
        trusted = readTrustedOrigins(trustedFile);
        if (std::find(trusted.begin(), trusted.end(), request.origin) == trusted.end()) {
            trusted.push_back(request.origin);
        }
        json::array list;
        for (const auto& origin : trusted) list.emplace_back(origin);
        if (Error error = writeJSON(trustedFile, list)) return error;
    }
    if (Error error = writeJSON(stateDirectory / "preferred-origin.json", json::string(request.origin))) {
        log.line("Preferred website: " + *error);
    }
    return std::nullopt;
}

std::string defaultWebsite() { return CALVORINTH_WEBSITE; }

std::string preferredWebsite(const fs::path& stateDirectory) {
    std::string text;
    json::value value;
    if (!read_file(stateDirectory / "preferred-origin.json", text, 64 * 1024) || parse_json(text, value) ||
        !value.is_string()) {
        return defaultWebsite();
    }
    std::string origin(value.get_string());
    if (!validOrigin(origin) || loopbackHost(origin)) return defaultWebsite();
    return origin;
}

std::string ticketJSON(std::chrono::system_clock::time_point created, std::string_view origin) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(created.time_since_epoch()).count();
    std::string seconds = std::to_string(ms / 1000);
    if (int fraction = int(ms % 1000); fraction != 0) {
        std::string digits = std::to_string(1000 + fraction).substr(1);
        digits.erase(digits.find_last_not_of('0') + 1);
        seconds += "." + digits;
    }
    return "{\"created\":" + seconds + ",\"origin\":" + json::serialize(json::string(origin)) + "}";
}

Error writeTicket(const fs::path& stateDirectory, const linkRequest& request, std::chrono::system_clock::time_point now) {
    // The state becomes a file name: never use it unchecked.
    if (!validOrigin(request.origin) || !validState(request.state)) return "Permintaan sambungan ditolak";
    return writeJSONText(stateDirectory / "tickets" / (request.state + ".json"), ticketJSON(now, request.origin));
}

}  // namespace calvorinth::launcher
