#include "display_parsers.hpp"

#include "common/text.hpp"

#include <array>
#include <vector>

namespace calvorinth::bridge {
namespace {

constexpr std::size_t kLogWindow = 65536;
constexpr int kMaxDisplayId = 65535;

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v' || c == '\n'; }
bool is_word(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
           static_cast<unsigned char>(c) >= 0x80;
}

bool consume(std::string_view text, std::size_t& at, std::string_view literal) {
    if (text.substr(at, literal.size()) != literal) return false;
    at += literal.size();
    return true;
}

// Reads one or more digits; the value saturates above any id of interest.
bool digits(std::string_view text, std::size_t& at, long long* value = nullptr) {
    const std::size_t start = at;
    long long v = 0;
    while (at < text.size() && is_digit(text[at])) {
        if (v < 1'000'000'000) v = v * 10 + (text[at] - '0');
        ++at;
    }
    if (value) *value = v;
    return at > start;
}

struct Line {
    std::size_t begin;
    std::size_t end;  // before the line feed
    std::size_t next;  // after the line feed
};

std::vector<Line> lines_of(std::string_view text) {
    std::vector<Line> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t feed = text.find('\n', at);
        if (feed == std::string_view::npos) {
            lines.push_back({at, text.size(), text.size()});
            break;
        }
        lines.push_back({at, feed, feed + 1});
        at = feed + 1;
    }
    return lines;
}

std::string_view skip_space(std::string_view line) {
    std::size_t at = 0;
    while (at < line.size() && is_space(line[at])) ++at;
    return line.substr(at);
}

// "Display #N (activities from top to bottom):" after optional whitespace; N in `number`.
bool is_heading(std::string_view line, long long& number) {
    std::string_view rest = skip_space(line);
    std::size_t at = 0;
    return consume(rest, at, "Display #") && digits(rest, at, &number) &&
           consume(rest, at, " (activities from top to bottom):");
}

bool is_cut_line(std::string_view line) {
    std::size_t at = 0;
    while (at < line.size() && at < 2 && is_space(line[at])) ++at;
    static constexpr std::array kMarkers = {"Activities waiting", "ACTIVITY MANAGER", "RootWindowContainer",
                                            "mFocusedRootTask", "mTopResumedActivity"};
    for (std::string_view marker : kMarkers)
        if (line.substr(at).starts_with(marker)) return true;
    return false;
}

bool is_row(std::string_view line) {
    std::string_view rest = skip_space(line);
    return rest.starts_with("* Task{") || rest.starts_with("* Stack #");
}

// `word` standing alone: not inside a longer run of letters, digits or underscores.
bool has_word(std::string_view text, std::string_view word) {
    for (std::size_t at = text.find(word); at != std::string_view::npos; at = text.find(word, at + 1)) {
        const bool left = at == 0 || !is_word(text[at - 1]);
        const std::size_t after = at + word.size();
        const bool right = after >= text.size() || !is_word(text[after]);
        if (left && right) return true;
    }
    return false;
}

// "mResumedActivity:" or "Resumed:", optional whitespace, "ActivityRecord{".
bool has_resumed_marker(std::string_view text) {
    for (std::string_view marker : {std::string_view("mResumedActivity:"), std::string_view("Resumed:")}) {
        for (std::size_t at = text.find(marker); at != std::string_view::npos; at = text.find(marker, at + 1)) {
            std::size_t after = at + marker.size();
            while (after < text.size() && is_space(text[after])) ++after;
            if (text.substr(after).starts_with("ActivityRecord{")) return true;
        }
    }
    return false;
}

// The task type a row declares, when it is one that can hold the display's visible activity.
std::optional<std::string_view> row_type(std::string_view row) {
    static constexpr std::array kTypes = {"home", "standard", "recents", "assistant", "undefined"};
    for (std::size_t at = row.find("type="); at != std::string_view::npos; at = row.find("type=", at + 1)) {
        if (at > 0 && is_word(row[at - 1])) continue;
        std::string_view value = row.substr(at + 5);
        for (std::string_view type : kTypes)
            if (value.starts_with(type) && (value.size() == type.size() || !is_word(value[type.size()]))) return type;
    }
    return std::nullopt;
}

}  // namespace

std::optional<int> log_display_id(std::string_view log_bytes) {
    const std::string decoded = utf8_with_replacement(log_bytes);
    const std::string_view text = last_code_points(decoded, kLogWindow);
    long long id = 0;
    static constexpr std::string_view kLead = "New display: ";
    for (std::size_t at = text.find(kLead); at != std::string_view::npos; at = text.find(kLead, at + 1)) {
        std::size_t p = at + kLead.size();
        long long found = 0;
        if (digits(text, p) && consume(text, p, "x") && digits(text, p) && consume(text, p, "/") && digits(text, p) &&
            consume(text, p, " (id=") && digits(text, p, &found) && consume(text, p, ")"))
            id = found;
    }
    if (id < 1 || id > kMaxDisplayId) return std::nullopt;
    return static_cast<int>(id);
}

std::optional<bool> parse_ignore_orientation(std::string_view output, int display_id) {
    const std::string suffix = " for displayId=" + std::to_string(display_id);
    for (bool value : {true, false}) {
        const std::string expected = std::string("ignoreOrientationRequest ") + (value ? "true" : "false") + suffix;
        if (output == expected) return value;
    }
    return std::nullopt;
}

std::optional<std::string> parse_user_rotation(std::string_view output) {
    if (output == "free") return std::string(output);
    if (output.size() == 6 && output.starts_with("lock ") && output[5] >= '0' && output[5] <= '3')
        return std::string(output);
    return std::nullopt;
}

std::string virtual_activity_state(std::string_view dump, long long display_id) {
    if (display_id < 1) return "unknown";
    const std::vector<Line> lines = lines_of(dump);

    // The display's body: from after its heading to the next heading or the end.
    std::optional<std::size_t> first;  // index of the first body line
    std::size_t last = lines.size();   // one past the last body line
    for (std::size_t i = 0; i < lines.size(); ++i) {
        long long number = -1;
        if (!is_heading(dump.substr(lines[i].begin, lines[i].end - lines[i].begin), number)) continue;
        if (first) {
            last = i;
            break;
        }
        if (number == display_id) first = i + 1;
    }
    if (!first) return "unknown";
    for (std::size_t i = *first; i < last; ++i)
        if (is_cut_line(dump.substr(lines[i].begin, lines[i].end - lines[i].begin))) {
            last = i;
            break;
        }
    const std::size_t body_begin = *first < lines.size() ? lines[*first].begin : dump.size();
    const std::size_t body_end = last < lines.size() ? lines[last].begin : dump.size();
    const std::string_view body = dump.substr(body_begin, body_end - body_begin);

    struct Row {
        std::string_view line;
        std::string_view section;
    };
    std::vector<Row> rows;
    std::vector<std::size_t> row_lines;
    for (std::size_t i = *first; i < last; ++i)
        if (is_row(dump.substr(lines[i].begin, lines[i].end - lines[i].begin))) row_lines.push_back(i);
    for (std::size_t r = 0; r < row_lines.size(); ++r) {
        const Line& line = lines[row_lines[r]];
        const std::size_t section_end = r + 1 < row_lines.size() ? lines[row_lines[r + 1]].begin : body_end;
        const std::size_t section_begin = std::min(line.end, section_end);
        rows.push_back({dump.substr(line.begin, line.end - line.begin),
                        dump.substr(section_begin, section_end - section_begin)});
    }

    if (rows.empty()) {
        const bool traces = body.find("ActivityRecord{") != std::string_view::npos || has_word(body, "Task") ||
                            has_word(body, "Stack");
        return traces ? "unknown" : "empty";
    }
    for (const Row& row : rows) {
        const auto type = row_type(row.line);
        if (!type) continue;
        if (has_word(row.line, "visible=true")) return *type == "home" ? "home" : "app";
        if (has_resumed_marker(row.section)) return *type == "home" ? "home" : "app";
    }
    bool all_hidden = true;
    for (const Row& row : rows)
        if (!has_word(row.line, "visible=false")) all_hidden = false;
    if (all_hidden && !has_resumed_marker(body)) return "empty";
    return "unknown";
}

}  // namespace calvorinth::bridge
