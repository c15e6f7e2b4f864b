#include "shell.hpp"

#include <cctype>
#include <chrono>
#include <cstring>
#include <ctime>
#include <sys/ioctl.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace calvorinth::phonesim {

namespace {

const char* const kShell = "/system/bin/sh";

struct Segment {
    enum Kind { literal, variable, command } kind;
    std::string text;
    bool quoted;
};
struct Word {
    std::vector<Segment> parts;
};
struct Redirect {
    int fd;
    std::string target;  // a path, or "&1" / "&2"
};
struct Simple {
    std::vector<Word> words;
    std::vector<Redirect> redirects;
};
struct Item {
    std::vector<Simple> pipeline;
    std::string op;  // what follows: ";", "&&", "||"
};

struct SyntaxError {
    std::string message;
};

class Parser {
public:
    explicit Parser(std::string_view s) : s_(s) {}

    std::vector<Item> parse() {
        std::vector<Item> items;
        while (true) {
            skip_blanks(true);
            if (at_end()) break;
            Item item;
            item.pipeline.push_back(simple());
            while (true) {
                skip_blanks(false);
                if (peek() == '|' && peek(1) != '|') {
                    ++i_;
                    skip_blanks(true);
                    item.pipeline.push_back(simple());
                    continue;
                }
                break;
            }
            skip_blanks(false);
            if (starts("&&")) { item.op = "&&"; i_ += 2; }
            else if (starts("||")) { item.op = "||"; i_ += 2; }
            else if (peek() == ';' || peek() == '\n' || peek() == '&') { item.op = ";"; ++i_; }
            else if (!at_end()) throw SyntaxError{std::string("syntax error: '") + peek() + "' unexpected"};
            else item.op = ";";
            if (item.pipeline.size() == 1 && item.pipeline[0].words.empty() && item.pipeline[0].redirects.empty())
                throw SyntaxError{"syntax error: '" + item.op + "' unexpected"};
            items.push_back(std::move(item));
        }
        return items;
    }

private:
    bool at_end() const { return i_ >= s_.size(); }
    char peek(std::size_t ahead = 0) const { return i_ + ahead < s_.size() ? s_[i_ + ahead] : '\0'; }
    bool starts(std::string_view t) const { return s_.substr(i_, t.size()) == t; }

    void skip_blanks(bool newlines) {
        while (!at_end()) {
            char c = peek();
            if (c == ' ' || c == '\t' || (newlines && c == '\n')) ++i_;
            else if (c == '\\' && peek(1) == '\n') i_ += 2;
            else if (c == '#') { while (!at_end() && peek() != '\n') ++i_; }
            else break;
        }
    }

    static bool word_end(char c) {
        return c == '\0' || c == ' ' || c == '\t' || c == '\n' || c == ';' || c == '&' || c == '|' || c == '<' ||
               c == '>' || c == '(' || c == ')';
    }

    Simple simple() {
        Simple cmd;
        while (true) {
            skip_blanks(false);
            char c = peek();
            if (c == '\0' || c == '\n' || c == ';' || c == '&' || c == '|') break;
            if (c == '(' || c == ')') throw SyntaxError{std::string("syntax error: '") + c + "' unexpected"};
            // Redirections: [n]> target, [n]>&m, < target.
            std::size_t save = i_;
            int fd = -1;
            if (std::isdigit(static_cast<unsigned char>(c)) && (peek(1) == '>' || peek(1) == '<')) {
                fd = c - '0';
                ++i_;
                c = peek();
            }
            if (c == '>' || c == '<') {
                if (fd < 0) fd = c == '>' ? 1 : 0;
                ++i_;
                if (peek() == '>') ++i_;
                std::string target;
                if (peek() == '&') {
                    ++i_;
                    target = "&";
                    while (std::isdigit(static_cast<unsigned char>(peek()))) target.push_back(s_[i_++]);
                } else {
                    skip_blanks(false);
                    Word w = word();
                    for (const auto& p : w.parts) target += p.text;
                }
                if (target.empty() || target == "&") throw SyntaxError{"syntax error: unexpected redirection"};
                cmd.redirects.push_back({fd, target});
                continue;
            }
            i_ = save;
            cmd.words.push_back(word());
        }
        return cmd;
    }

    std::string until_close_paren() {
        // Raw text of $( ... ), honouring nesting and quotes.
        int depth = 1;
        std::string raw;
        while (!at_end()) {
            char c = s_[i_++];
            if (c == '\'') {
                raw.push_back(c);
                while (!at_end() && peek() != '\'') raw.push_back(s_[i_++]);
                if (at_end()) throw SyntaxError{"syntax error: no closing quote"};
                raw.push_back(s_[i_++]);
                continue;
            }
            if (c == '\\' && !at_end()) {
                raw.push_back(c);
                raw.push_back(s_[i_++]);
                continue;
            }
            if (c == '(') ++depth;
            if (c == ')' && --depth == 0) return raw;
            raw.push_back(c);
        }
        throw SyntaxError{"syntax error: no closing ')'"};
    }

    void dollar(Word& w, bool quoted) {
        // At '$'.
        ++i_;
        char c = peek();
        if (c == '(') {
            ++i_;
            w.parts.push_back({Segment::command, until_close_paren(), quoted});
        } else if (c == '{') {
            ++i_;
            std::string name;
            while (!at_end() && peek() != '}') name.push_back(s_[i_++]);
            if (at_end()) throw SyntaxError{"syntax error: missing '}'"};
            ++i_;
            w.parts.push_back({Segment::variable, name, quoted});
        } else if (c == '?' || c == '$' || c == '#' || std::isdigit(static_cast<unsigned char>(c))) {
            ++i_;
            w.parts.push_back({Segment::variable, std::string(1, c), quoted});
        } else if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
            std::string name;
            while (std::isalnum(static_cast<unsigned char>(peek())) || peek() == '_') name.push_back(s_[i_++]);
            w.parts.push_back({Segment::variable, name, quoted});
        } else {
            w.parts.push_back({Segment::literal, "$", quoted});
        }
    }

    Word word() {
        Word w;
        auto lit = [&](char c, bool quoted) {
            if (!w.parts.empty() && w.parts.back().kind == Segment::literal && w.parts.back().quoted == quoted)
                w.parts.back().text.push_back(c);
            else
                w.parts.push_back({Segment::literal, std::string(1, c), quoted});
        };
        while (!word_end(peek())) {
            char c = peek();
            if (c == '\'') {
                ++i_;
                std::size_t end = s_.find('\'', i_);
                if (end == std::string_view::npos) throw SyntaxError{"syntax error: no closing quote"};
                w.parts.push_back({Segment::literal, std::string(s_.substr(i_, end - i_)), true});
                i_ = end + 1;
            } else if (c == '"') {
                ++i_;
                w.parts.push_back({Segment::literal, "", true});
                while (true) {
                    if (at_end()) throw SyntaxError{"syntax error: no closing quote"};
                    char d = peek();
                    if (d == '"') { ++i_; break; }
                    if (d == '\\' && std::strchr("$`\"\\\n", peek(1)) && peek(1) != '\0') {
                        if (peek(1) != '\n') lit(peek(1), true);
                        i_ += 2;
                    } else if (d == '$') {
                        dollar(w, true);
                    } else {
                        lit(d, true);
                        ++i_;
                    }
                }
            } else if (c == '\\') {
                ++i_;
                if (!at_end()) {
                    if (peek() != '\n') lit(peek(), true);
                    ++i_;
                }
            } else if (c == '$') {
                dollar(w, false);
            } else {
                lit(c, false);
                ++i_;
            }
        }
        return w;
    }

    std::string_view s_;
    std::size_t i_ = 0;
};

// Output with redirections applied.
class RedirectedOutput : public Output {
public:
    RedirectedOutput(Output& base, int out_to, int err_to) : base_(base), out_to_(out_to), err_to_(err_to) {}
    bool out(std::string_view t) override { return route(out_to_, t); }
    bool err(std::string_view t) override { return route(err_to_, t); }
    bool cancelled() override { return base_.cancelled(); }

private:
    bool route(int to, std::string_view t) {
        if (to == 1) return base_.out(t);
        if (to == 2) return base_.err(t);
        return true;  // /dev/null
    }
    Output& base_;
    int out_to_, err_to_;
};

// Output that keeps standard output and passes standard error on.
class CaptureOutput : public Output {
public:
    explicit CaptureOutput(Output& base) : base_(base) {}
    bool out(std::string_view t) override { text.append(t); return true; }
    bool err(std::string_view t) override { return base_.err(t); }
    bool cancelled() override { return base_.cancelled(); }
    std::string text;

private:
    Output& base_;
};

bool valid_name(std::string_view name) {
    if (name.empty() || std::isdigit(static_cast<unsigned char>(name[0]))) return false;
    for (char c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
    return true;
}

bool interrupted(ShellContext& ctx) { return ctx.interrupted && ctx.interrupted->load(); }

class Runner {
public:
    explicit Runner(ShellContext& ctx) : ctx_(ctx) {}

    int run_items(const std::vector<Item>& items) {
        int status = ctx_.last_status;
        std::string prev_op = ";";
        for (const auto& item : items) {
            if (ctx_.exit_requested) break;
            if (interrupted(ctx_)) return ctx_.last_status = 130;
            bool skip = (prev_op == "&&" && status != 0) || (prev_op == "||" && status == 0);
            if (!skip) {
                status = run_pipeline(item.pipeline);
                ctx_.last_status = status;
            }
            prev_op = item.op;
        }
        return status;
    }

private:
    std::string variable(const std::string& name) {
        if (name == "?") return std::to_string(ctx_.last_status);
        if (name == "$") return std::to_string(::getpid());
        if (name == "#") return "0";
        if (name == "0") return kShell;
        auto it = ctx_.vars.find(name);
        return it == ctx_.vars.end() ? "" : it->second;
    }

    std::string substitute(const std::string& script, Output& out) {
        CaptureOutput capture(out);
        ShellContext sub = ctx_;
        sub.out = &capture;
        sub.exit_requested = false;
        sub.read_line = nullptr;
        run_script(sub, script);
        ctx_.last_status = sub.last_status;
        std::string text = std::move(capture.text);
        while (!text.empty() && text.back() == '\n') text.pop_back();
        return text;
    }

    std::vector<std::string> expand(const Word& w, Output& out) {
        std::vector<std::string> fields;
        std::string current;
        bool have = false;
        for (const auto& part : w.parts) {
            std::string value;
            if (part.kind == Segment::literal) {
                current += part.text;
                have = have || part.quoted || !part.text.empty();
                continue;
            }
            value = part.kind == Segment::variable ? variable(part.text) : substitute(part.text, out);
            if (part.quoted) {
                current += value;
                have = true;
                continue;
            }
            // Unquoted expansion: split at blanks.
            std::vector<std::string> tokens;
            std::size_t i = 0;
            while (true) {
                std::size_t b = value.find_first_not_of(" \t\n", i);
                if (b == std::string::npos) break;
                std::size_t e = value.find_first_of(" \t\n", b);
                if (e == std::string::npos) e = value.size();
                tokens.push_back(value.substr(b, e - b));
                i = e;
            }
            bool leading = !value.empty() && std::strchr(" \t\n", value.front());
            bool trailing = !value.empty() && std::strchr(" \t\n", value.back());
            if (tokens.empty()) {
                if (!value.empty() && have) {
                    fields.push_back(current);
                    current.clear();
                    have = false;
                }
                continue;
            }
            if (leading && have) {
                fields.push_back(current);
                current.clear();
            }
            current += tokens[0];
            have = true;
            for (std::size_t k = 1; k < tokens.size(); ++k) {
                fields.push_back(current);
                current = tokens[k];
            }
            if (trailing) {
                fields.push_back(current);
                current.clear();
                have = false;
            }
        }
        if (have) fields.push_back(current);
        return fields;
    }

    int run_pipeline(const std::vector<Simple>& pipeline) {
        std::string input;
        for (std::size_t i = 0; i < pipeline.size(); ++i) {
            if (i + 1 < pipeline.size()) {
                CaptureOutput capture(*ctx_.out);
                run_simple(pipeline[i], capture, input);
                input = std::move(capture.text);
            } else {
                return run_simple(pipeline[i], *ctx_.out, input);
            }
        }
        return 0;
    }

    int run_simple(const Simple& cmd, Output& base, const std::string& input) {
        int out_to = 1, err_to = 2;
        for (const auto& r : cmd.redirects) {
            int to = r.target == "&1" ? 1 : r.target == "&2" ? 2 : r.target == "/dev/null" ? 0 : -1;
            if (r.fd == 0) continue;  // input redirections read nothing here
            if (to < 0) {
                base.err(std::string(kShell) + ": can't create " + r.target + ": Read-only file system\n");
                return 1;
            }
            int resolved = to == 1 ? out_to : to == 2 ? err_to : 0;
            if (r.fd == 1) out_to = resolved;
            else if (r.fd == 2) err_to = resolved;
        }
        RedirectedOutput out(base, out_to, err_to);

        Environment assignments;
        std::size_t first = 0;
        for (; first < cmd.words.size(); ++first) {
            const Word& w = cmd.words[first];
            if (w.parts.empty() || w.parts[0].kind != Segment::literal || w.parts[0].quoted) break;
            auto eq = w.parts[0].text.find('=');
            if (eq == std::string::npos || !valid_name(w.parts[0].text.substr(0, eq))) break;
            Word value = w;
            std::string name = w.parts[0].text.substr(0, eq);
            value.parts[0].text = w.parts[0].text.substr(eq + 1);
            value.parts[0].quoted = true;  // no field splitting in assignments
            std::string text;
            for (auto& f : expand(value, out)) text += f;
            assignments[name] = text;
        }
        std::vector<std::string> argv;
        for (std::size_t i = first; i < cmd.words.size(); ++i)
            for (auto& f : expand(cmd.words[i], out)) argv.push_back(std::move(f));
        if (argv.empty()) {
            for (auto& [k, v] : assignments) ctx_.vars[k] = v;
            return 0;
        }
        Environment env = ctx_.vars;
        for (auto& [k, v] : assignments) env[k] = v;
        return run_command(argv, env, out, input);
    }

    int run_command(std::vector<std::string> argv, const Environment& env, Output& out, const std::string& input);

    ShellContext& ctx_;
};

int builtin_stty(ShellContext& ctx, const std::vector<std::string>& argv, Output& out) {
    if (ctx.tty_fd < 0) {
        out.err("stty: not a tty\n");
        return 1;
    }
    winsize ws{};
    ::ioctl(ctx.tty_fd, TIOCGWINSZ, &ws);
    termios t{};
    ::tcgetattr(ctx.tty_fd, &t);
    if (argv.size() == 1) {
        out.out("speed 38400 baud; rows " + std::to_string(ws.ws_row) + "; columns " + std::to_string(ws.ws_col) +
                "; line = 0;\n");
        return 0;
    }
    for (std::size_t i = 1; i < argv.size(); ++i) {
        const auto& a = argv[i];
        auto value = [&]() -> int {
            if (i + 1 >= argv.size()) return -1;
            try { return std::stoi(argv[++i]); } catch (...) { return -1; }
        };
        if (a == "size") { out.out(std::to_string(ws.ws_row) + " " + std::to_string(ws.ws_col) + "\n"); continue; }
        if (a == "cols" || a == "columns") { int v = value(); if (v < 0) { out.err("stty: bad cols\n"); return 1; } ws.ws_col = static_cast<unsigned short>(v); continue; }
        if (a == "rows") { int v = value(); if (v < 0) { out.err("stty: bad rows\n"); return 1; } ws.ws_row = static_cast<unsigned short>(v); continue; }
        if (a == "echo") { t.c_lflag |= ECHO; continue; }
        if (a == "-echo") { t.c_lflag &= ~static_cast<tcflag_t>(ECHO); continue; }
        if (a == "icanon") { t.c_lflag |= ICANON; continue; }
        if (a == "-icanon") { t.c_lflag &= ~static_cast<tcflag_t>(ICANON); continue; }
        if (a == "raw") { ::cfmakeraw(&t); continue; }
        if (a == "sane") { t.c_lflag |= ECHO | ICANON | ISIG | IEXTEN; t.c_oflag |= OPOST | ONLCR; continue; }
        out.err("stty: unknown option '" + a + "'\n");
        return 1;
    }
    ::ioctl(ctx.tty_fd, TIOCSWINSZ, &ws);
    ::tcsetattr(ctx.tty_fd, TCSANOW, &t);
    return 0;
}

// Endless log lines in the "threadtime" format, as fast as the reader takes them.
int builtin_logcat(ShellContext& ctx, const std::vector<std::string>& argv, Output& out) {
    bool dump = false;
    for (const auto& a : argv)
        if (a == "-d") dump = true;
    static const char* const tags[] = {"ActivityManager", "WindowManager", "InputDispatcher", "PhoneSim", "chatty"};
    for (std::uint64_t n = 1;; ++n) {
        if (dump && n > 20) return 0;
        if (interrupted(ctx) || out.cancelled()) return 130;
        std::time_t now = std::time(nullptr);
        std::tm tm{};
        ::localtime_r(&now, &tm);
        char line[200];
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch()).count() % 1000;
        std::snprintf(line, sizeof line, "%02d-%02d %02d:%02d:%02d.%03d  1234  %4d I %s: simulated log line %llu\n",
                      tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms),
                      1234 + static_cast<int>(n % 7), tags[n % 5], static_cast<unsigned long long>(n));
        if (!out.out(line)) return 1;
    }
}

int Runner::run_command(std::vector<std::string> argv, const Environment& env, Output& out, const std::string& input) {
    const std::string& name = argv[0];
    if (name == "exec") {
        argv.erase(argv.begin());
        if (argv.empty()) return 0;
        int status = run_command(argv, env, out, input);
        ctx_.exit_requested = true;
        return status;
    }
    if (name == "true" || name == ":") return 0;
    if (name == "false") return 1;
    if (name == "echo") {
        std::size_t i = 1;
        bool newline = true;
        while (i < argv.size() && (argv[i] == "-n" || argv[i] == "-e" || argv[i] == "-E")) {
            if (argv[i] == "-n") newline = false;
            ++i;
        }
        std::string text;
        for (std::size_t j = i; j < argv.size(); ++j) {
            if (j > i) text += ' ';
            text += argv[j];
        }
        bool stop = false;
        text = interpret_escapes(text, &stop);
        if (newline && !stop) text += '\n';
        out.out(text);
        return 0;
    }
    if (name == "printf") {
        if (argv.size() < 2) {
            out.err("printf: Need 1 argument\n");
            return 1;
        }
        out.out(format_printf(argv[1], std::vector<std::string>(argv.begin() + 2, argv.end())));
        return 0;
    }
    if (name == "export") {
        for (std::size_t i = 1; i < argv.size(); ++i) {
            auto eq = argv[i].find('=');
            if (eq == std::string::npos) continue;
            ctx_.vars[argv[i].substr(0, eq)] = argv[i].substr(eq + 1);
        }
        return 0;
    }
    if (name == "unset") {
        for (std::size_t i = 1; i < argv.size(); ++i) ctx_.vars.erase(argv[i]);
        return 0;
    }
    if (name == "cd") {
        std::string dir = argv.size() > 1 ? argv[1] : "/";
        if (dir != "/" && dir.rfind("/data/local/tmp", 0) != 0 && dir.rfind("/sdcard", 0) != 0 && dir != "/system") {
            out.err(std::string(kShell) + ": cd: " + dir + ": No such file or directory\n");
            return 2;
        }
        ctx_.vars["PWD"] = dir;
        return 0;
    }
    if (name == "pwd") {
        auto it = ctx_.vars.find("PWD");
        out.out((it == ctx_.vars.end() ? std::string("/") : it->second) + "\n");
        return 0;
    }
    if (name == "tty") {
        out.out(ctx_.tty_name + "\n");
        return ctx_.tty_fd >= 0 ? 0 : 1;
    }
    if (name == "stty" && !(argv.size() > 1 && argv[1] == "-F")) return builtin_stty(ctx_, argv, out);
    if (name == "exit") {
        int status = ctx_.last_status;
        if (argv.size() > 1) {
            try { status = std::stoi(argv[1]) & 255; } catch (...) { status = 2; }
        }
        ctx_.exit_requested = true;
        return status;
    }
    if (name == "sleep") {
        double seconds = 0;
        try { seconds = argv.size() > 1 ? std::stod(argv[1]) : 0; } catch (...) {}
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<long>(seconds * 1000));
        while (std::chrono::steady_clock::now() < end) {
            if (interrupted(ctx_) || out.cancelled()) return 130;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return 0;
    }
    if (name == "logcat") return builtin_logcat(ctx_, argv, out);
    if (name == "cat" && argv.size() == 1) {
        out.out(input);
        return 0;
    }
    if (name == "grep" && argv.size() == 2) {
        int status = 1;
        std::size_t start = 0;
        while (start < input.size()) {
            std::size_t end = input.find('\n', start);
            if (end == std::string::npos) end = input.size();
            std::string line = input.substr(start, end - start);
            if (line.find(argv[1]) != std::string::npos) {
                out.out(line + "\n");
                status = 0;
            }
            start = end + 1;
        }
        return status;
    }
    if (name == "sh" || name == "/system/bin/sh" || name == "mksh") {
        bool interactive = false;
        for (std::size_t i = 1; i < argv.size(); ++i) {
            if (argv[i] == "-c" && i + 1 < argv.size()) {
                ShellContext sub = ctx_;
                sub.out = &out;
                sub.exit_requested = false;
                int status = run_script(sub, argv[i + 1]);
                return status;
            }
            if (argv[i] == "-i") interactive = true;
        }
        if (interactive || ctx_.read_line) {
            if (!ctx_.read_line) return 0;
            ShellContext sub = ctx_;
            sub.out = &out;
            sub.exit_requested = false;
            int status = run_interactive(sub);
            return status;
        }
        return run_script(ctx_, input);
    }
    if (ctx_.run_tool) {
        Environment exported = env;
        int status = ctx_.run_tool(argv, exported, out, input);
        if (status >= 0) return status;
    }
    out.err(std::string(kShell) + ": " + name + ": inaccessible or not found\n");
    return 127;
}

}  // namespace

std::string interpret_escapes(std::string_view text, bool* stop) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c != '\\' || i + 1 >= text.size()) {
            out.push_back(c);
            continue;
        }
        char n = text[++i];
        switch (n) {
            case 'n': out.push_back('\n'); break;
            case 't': out.push_back('\t'); break;
            case 'r': out.push_back('\r'); break;
            case 'a': out.push_back('\a'); break;
            case 'b': out.push_back('\b'); break;
            case 'e': case 'E': out.push_back('\x1b'); break;
            case '\\': out.push_back('\\'); break;
            case 'c':
                if (stop) *stop = true;
                return out;
            case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': {
                int value = n - '0';
                int digits = 1;
                while (digits < 4 && i + 1 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '7') {
                    value = value * 8 + (text[++i] - '0');
                    ++digits;
                }
                out.push_back(static_cast<char>(value & 0xff));
                break;
            }
            case 'x': {
                int value = 0, digits = 0;
                while (digits < 2 && i + 1 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1]))) {
                    char h = text[++i];
                    value = value * 16 + (std::isdigit(static_cast<unsigned char>(h)) ? h - '0' : (std::tolower(h) - 'a' + 10));
                    ++digits;
                }
                out.push_back(static_cast<char>(value));
                break;
            }
            default:
                out.push_back('\\');
                out.push_back(n);
        }
    }
    return out;
}

std::string format_printf(std::string_view format, const std::vector<std::string>& args) {
    std::string out;
    std::size_t next = 0;
    do {
        for (std::size_t i = 0; i < format.size(); ++i) {
            char c = format[i];
            if (c == '\\') {
                std::size_t j = i + 1;
                if (j < format.size() && format[j] >= '0' && format[j] <= '7') {
                    std::size_t k = j;
                    while (k < format.size() && k < j + 3 && format[k] >= '0' && format[k] <= '7') ++k;
                    out += interpret_escapes(std::string("\\") + std::string(format.substr(j, k - j)));
                    i = k - 1;
                } else if (j < format.size()) {
                    out += interpret_escapes(format.substr(i, 2));
                    i = j;
                } else {
                    out.push_back('\\');
                }
                continue;
            }
            if (c != '%' || i + 1 >= format.size()) {
                out.push_back(c);
                continue;
            }
            // %[flags][width]conversion
            std::size_t j = i + 1;
            std::string directive = "%";
            while (j < format.size() && std::strchr("-+ 0#", format[j])) directive.push_back(format[j++]);
            while (j < format.size() && std::isdigit(static_cast<unsigned char>(format[j]))) directive.push_back(format[j++]);
            if (j >= format.size()) break;
            char conv = format[j];
            i = j;
            if (conv == '%') {
                out.push_back('%');
                continue;
            }
            std::string arg = next < args.size() ? args[next] : "";
            ++next;
            char buffer[512];
            if (conv == 's') {
                std::snprintf(buffer, sizeof buffer, (directive + "s").c_str(), arg.c_str());
                out += arg.size() >= sizeof buffer - 1 ? arg : std::string(buffer);
            } else if (conv == 'b') {
                out += interpret_escapes(arg);
            } else if (conv == 'd' || conv == 'i' || conv == 'x' || conv == 'X' || conv == 'o' || conv == 'u' || conv == 'c') {
                long long v = 0;
                try { v = arg.empty() ? 0 : std::stoll(arg); } catch (...) {}
                if (conv == 'c') out += arg.empty() ? std::string() : arg.substr(0, 1);
                else {
                    std::snprintf(buffer, sizeof buffer, (directive + "ll" + conv).c_str(), v);
                    out += buffer;
                }
            } else {
                out += directive + conv;
            }
        }
    } while (next > 0 && next < args.size());
    return out;
}

std::string shell_quote(std::string_view word) {
    std::string out = "'";
    for (char c : word) {
        if (c == '\'') out += "'\\''";
        else out.push_back(c);
    }
    return out + "'";
}

int run_script(ShellContext& ctx, std::string_view script) {
    std::vector<Item> items;
    try {
        items = Parser(script).parse();
    } catch (const SyntaxError& e) {
        ctx.out->err(std::string(kShell) + ": " + e.message + "\n");
        return ctx.last_status = 1;
    }
    return Runner(ctx).run_items(items);
}

int run_interactive(ShellContext& ctx) {
    while (!ctx.exit_requested) {
        auto it = ctx.vars.find("PS1");
        ctx.out->out(it != ctx.vars.end() ? it->second : std::string(":/ $ "));
        if (ctx.interrupted) ctx.interrupted->store(false);
        std::string line;
        if (!ctx.read_line(line)) {
            if (ctx.interrupted && ctx.interrupted->load()) {
                ctx.out->out("\n");
                ctx.last_status = 130;
                continue;
            }
            break;  // end of input (Ctrl+D)
        }
        run_script(ctx, line);
        if (ctx.interrupted && ctx.interrupted->load()) ctx.out->out("\n");
    }
    return ctx.last_status;
}

}  // namespace calvorinth::phonesim
