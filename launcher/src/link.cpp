#include "link.hpp"

#include "common/base64.hpp"

#include <boost/url/parse.hpp>

#include <algorithm>
#include <map>
#include <regex>

namespace calvorinth::launcher {
namespace urls = boost::urls;

namespace {

constexpr std::size_t kMaxOriginBytes = 240;

bool iequals(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](char x, char y) { return std::tolower((unsigned char)x) == std::tolower((unsigned char)y); });
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Form decoding: "+" is a space, "%XX" a byte; a bad escape is an error.
std::optional<std::string> unescapeForm(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '+') {
            out.push_back(' ');
        } else if (c == '%') {
            if (i + 2 >= text.size()) return std::nullopt;
            int high = hexValue(text[i + 1]), low = hexValue(text[i + 2]);
            if (high < 0 || low < 0) return std::nullopt;
            out.push_back(char(high * 16 + low));
            i += 2;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// Pairs separated by "&", each split at its first "="; empty pairs are skipped, but "=x" is a
// pair with an empty key; a ";" in a pair or a bad escape fails the whole query.
std::optional<std::multimap<std::string, std::string>> decodeForm(std::string_view query) {
    std::multimap<std::string, std::string> values;
    while (!query.empty()) {
        std::size_t amp = query.find('&');
        std::string_view pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        if (pair.find(';') != std::string_view::npos) return std::nullopt;
        if (pair.empty()) continue;
        std::size_t eq = pair.find('=');
        auto key = unescapeForm(pair.substr(0, eq));
        auto value = unescapeForm(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
        if (!key || !value) return std::nullopt;
        values.emplace(std::move(*key), std::move(*value));
    }
    return values;
}

std::string escapeQuery(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (alnum || c == '-' || c == '_' || c == '.' || c == '~') {
            out.push_back(char(c));
        } else if (c == ' ') {
            out.push_back('+');
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
    }
    return out;
}

}  // namespace

bool validOrigin(std::string_view text) {
    if (text.size() > kMaxOriginBytes) return false;
    if (text.find_first_of("\r\n\t ") != std::string_view::npos) return false;
    auto parsed = urls::parse_uri(text);
    if (!parsed) return false;
    const urls::url_view& url = *parsed;
    return iequals(url.scheme(), "https") && !url.encoded_host().empty() && !url.has_userinfo() &&
           url.encoded_path().empty() && !url.has_query() && !url.has_fragment();
}

bool validState(std::string_view text) {
    return text.size() == 64 &&
           std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

Result<std::optional<linkRequest>> parseLink(std::string_view text) {
    // The query is taken raw and decoded as form data below, where a bad escape is a
    // parameter error rather than a malformed link.
    bool control = std::any_of(text.begin(), text.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; });
    std::size_t mark = text.find_first_of("?#");
    std::string_view query;
    bool hasFragment = mark != std::string_view::npos && text[mark] == '#';
    if (mark != std::string_view::npos && text[mark] == '?') {
        query = text.substr(mark + 1);
        std::size_t hash = query.find('#');
        hasFragment = hash != std::string_view::npos;
        query = query.substr(0, hash);
    }
    auto parsed = urls::parse_uri(text.substr(0, mark));
    if (control || !parsed) return Failed{"Tautan Calvorinth tidak valid"};
    const urls::url_view& url = *parsed;
    bool pathEmpty = url.encoded_path().empty() || url.encoded_path() == "/";
    if (!iequals(url.scheme(), "kovane") || url.has_userinfo() || hasFragment || !pathEmpty) {
        return Failed{"Tautan Calvorinth tidak valid"};
    }
    std::string_view authority = url.encoded_host_and_port();
    if (authority == "open" && query.empty()) return std::optional<linkRequest>();
    if (authority != "connect") return Failed{"Aksi Calvorinth tidak dikenal"};

    auto form = decodeForm(query);
    bool shape = form && form->size() == 2 && form->count("origin") == 1 && form->count("state") == 1;
    if (!shape) return Failed{"Parameter tautan tidak valid"};
    linkRequest request{form->find("origin")->second, form->find("state")->second};
    if (!validOrigin(request.origin) || !validState(request.state)) {
        return Failed{"Asal website atau kode sambungan tidak valid"};
    }
    return std::optional<linkRequest>(std::move(request));
}

std::optional<linkRequest> setupLink(std::string_view path) {
    static const std::regex pattern(
        R"(^(?:Kovane|Calvorinth)-setup-([A-Za-z0-9_-]+)-([a-f0-9]{64})(?: \([0-9]+\))?\.exe$)");
    std::size_t slash = path.find_last_of("/\\");
    std::string name(slash == std::string_view::npos ? path : path.substr(slash + 1));
    std::smatch match;
    if (!std::regex_match(name, match, pattern)) return std::nullopt;
    auto origin = base64url_decode(match[1].str());
    if (!origin || !validOrigin(*origin)) return std::nullopt;
    return linkRequest{*origin, match[2].str()};
}

std::string linkRequest::URI() const {
    return "kovane://connect?origin=" + escapeQuery(origin) + "&state=" + escapeQuery(state);
}

}  // namespace calvorinth::launcher
