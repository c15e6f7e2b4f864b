#include "multipart.hpp"

#include <algorithm>
#include <cctype>
#include <utility>
#include <vector>

namespace calvorinth::bridge {
namespace {

char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// "value; key=token; key="quoted \" text"" into the leading value and the parameters, keys in
// lower case. None when a quoted string does not end.
struct HeaderValue {
    std::string value;
    std::vector<std::pair<std::string, std::string>> parameters;
    const std::string* find(std::string_view key) const {
        for (const auto& [k, v] : parameters)
            if (k == key) return &v;
        return nullptr;
    }
};

std::optional<HeaderValue> parse_header_value(std::string_view text) {
    HeaderValue result;
    std::size_t i = text.find(';');
    result.value = std::string(trim(text.substr(0, i)));
    while (i != std::string_view::npos && i < text.size()) {
        ++i;  // past ';'
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
        const std::size_t equals = text.find('=', i);
        const std::size_t semicolon = text.find(';', i);
        if (equals == std::string_view::npos || (semicolon != std::string_view::npos && semicolon < equals)) {
            i = semicolon;  // a parameter without a value is skipped
            continue;
        }
        std::string key(trim(text.substr(i, equals - i)));
        std::transform(key.begin(), key.end(), key.begin(), lower);
        i = equals + 1;
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
        std::string value;
        if (i < text.size() && text[i] == '"') {
            bool closed = false;
            for (++i; i < text.size(); ++i) {
                if (text[i] == '\\' && i + 1 < text.size()) {
                    value.push_back(text[++i]);
                } else if (text[i] == '"') {
                    closed = true;
                    ++i;
                    break;
                } else {
                    value.push_back(text[i]);
                }
            }
            if (!closed) return std::nullopt;
            i = text.find(';', i);
        } else {
            const std::size_t end = text.find(';', i);
            value = std::string(trim(text.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i)));
            i = end;
        }
        result.parameters.emplace_back(std::move(key), std::move(value));
    }
    return result;
}

bool is_boundary_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || std::string_view("'()+_,-./:=? ").find(c) != std::string_view::npos;
}

}  // namespace

std::optional<std::string> multipart_boundary(std::string_view content_type) {
    const auto parsed = parse_header_value(content_type);
    if (!parsed || parsed->value.size() < 10 || !iequals(std::string_view(parsed->value).substr(0, 10), "multipart/"))
        return std::nullopt;
    const std::string* boundary = parsed->find("boundary");
    if (!boundary || boundary->empty() || boundary->size() > 70 || boundary->back() == ' ' ||
        !std::all_of(boundary->begin(), boundary->end(), is_boundary_char))
        return std::nullopt;
    return *boundary;
}

MultipartReader::MultipartReader(std::string boundary, Handler handler)
    : delimiter_("\r\n--" + boundary), handler_(std::move(handler)), pending_("\r\n") {}

bool MultipartReader::feed(std::string_view bytes) {
    if (state_ == State::failed) return false;
    if (state_ == State::epilogue) return true;
    pending_.append(bytes);
    while (step()) {
    }
    return state_ != State::failed;
}

bool MultipartReader::step() {
    switch (state_) {
    case State::preamble: {
        const std::size_t at = pending_.find(delimiter_);
        if (at == std::string::npos) {
            // What cannot begin a delimiter is dropped.
            if (pending_.size() >= delimiter_.size()) pending_.erase(0, pending_.size() - (delimiter_.size() - 1));
            return false;
        }
        pending_.erase(0, at + delimiter_.size());
        state_ = State::after_delimiter;
        return true;
    }
    case State::after_delimiter: {
        if (pending_.size() < 2) return false;
        if (pending_.compare(0, 2, "--") == 0) {
            state_ = State::epilogue;
            pending_.clear();
            return false;
        }
        const std::size_t line_end = pending_.find("\r\n");
        if (line_end == std::string::npos) {
            if (pending_.size() > 256) state_ = State::failed;
            return false;
        }
        // Only transport padding may follow a delimiter on its line.
        if (!std::all_of(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(line_end),
                         [](char c) { return c == ' ' || c == '\t'; })) {
            state_ = State::failed;
            return false;
        }
        pending_.erase(0, line_end + 2);
        state_ = State::headers;
        return true;
    }
    case State::headers: {
        std::size_t block_end = 0;
        std::size_t skip = 0;
        if (pending_.compare(0, 2, "\r\n") == 0) {
            skip = 2;  // no header lines at all
        } else {
            block_end = pending_.find("\r\n\r\n");
            if (block_end == std::string::npos) {
                if (pending_.size() > kHeaderLimit) state_ = State::failed;
                return false;
            }
            skip = block_end + 4;
        }
        if (block_end > kHeaderLimit || !parse_headers(std::string_view(pending_).substr(0, block_end))) {
            state_ = State::failed;
            return false;
        }
        pending_.erase(0, skip);
        state_ = State::body;
        return true;
    }
    case State::body: {
        const std::size_t at = pending_.find(delimiter_);
        if (at == std::string::npos) {
            const std::size_t keep = delimiter_.size() - 1;
            if (pending_.size() > keep) {
                const std::size_t ready = pending_.size() - keep;
                handler_.data(std::string_view(pending_).substr(0, ready));
                pending_.erase(0, ready);
            }
            return false;
        }
        if (at > 0) handler_.data(std::string_view(pending_).substr(0, at));
        handler_.end();
        pending_.erase(0, at + delimiter_.size());
        state_ = State::after_delimiter;
        return true;
    }
    case State::epilogue:
        pending_.clear();
        return false;
    case State::failed:
        return false;
    }
    return false;
}

bool MultipartReader::parse_headers(std::string_view block) {
    std::optional<HeaderValue> disposition;
    while (!block.empty()) {
        const std::size_t end = block.find("\r\n");
        const std::string_view line = block.substr(0, end);
        block = end == std::string_view::npos ? std::string_view() : block.substr(end + 2);
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0) return false;
        if (!iequals(trim(line.substr(0, colon)), "content-disposition")) continue;
        if (disposition) return false;  // two dispositions: which one would be meant?
        disposition = parse_header_value(line.substr(colon + 1));
        if (!disposition) return false;
    }
    if (!disposition || !iequals(disposition->value, "form-data")) return false;
    const std::string* name = disposition->find("name");
    if (!name) return false;
    MultipartPart part{*name, std::nullopt};
    if (const std::string* filename = disposition->find("filename")) part.filename = *filename;
    handler_.begin(part);
    return true;
}

}  // namespace calvorinth::bridge
