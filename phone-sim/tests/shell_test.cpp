// The phone's own shell: quoting, expansions, operators and redirections as adb shell lines use them.

#include "shell.hpp"

#include <gtest/gtest.h>

using namespace calvorinth::phonesim;

namespace {

struct ShellRun {
    int status;
    std::string out, err;
    std::vector<std::vector<std::string>> tools;  // every tool call's argv
    std::vector<Environment> envs;
};

ShellRun run_line(const std::string& line) {
    StringOutput out;
    ShellRun r;
    ShellContext ctx;
    ctx.out = &out;
    ctx.vars = {{"HOME", "/"}};
    ctx.run_tool = [&](const std::vector<std::string>& argv, const Environment& env, Output& o, std::string_view input) {
        if (argv[0] == "fail") return 3;
        if (argv[0] == "shout") {
            o.out("LOUD\n");
            o.err("warning\n");
            return 0;
        }
        if (argv[0] == "upper") {
            std::string s(input);
            for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            o.out(s);
            return 0;
        }
        if (argv[0] != "tool") return -1;
        r.tools.push_back(argv);
        r.envs.push_back(env);
        return 0;
    };
    r.status = run_script(ctx, line);
    r.out = out.stdout_text;
    r.err = out.stderr_text;
    return r;
}

TEST(PhoneShell, WordsAndQuoting) {
    struct Case {
        const char* line;
        std::vector<std::string> argv;
    };
    const std::vector<Case> cases = {
        {"tool a b", {"tool", "a", "b"}},
        {"tool 'a b' \"c d\"", {"tool", "a b", "c d"}},
        {"tool 'it'\\''s'", {"tool", "it's"}},
        {"tool \"$HOME\"x '$HOME'", {"tool", "/x", "$HOME"}},
        {"tool $(echo one two)", {"tool", "one", "two"}},
        {"tool \"$(echo one two)\"", {"tool", "one two"}},
        {"tool a\\ b", {"tool", "a b"}},
        {"tool $UNSET end", {"tool", "end"}},
        {"tool \"\"", {"tool", ""}},
        {"tool --es session 'Ab-_9xZ'", {"tool", "--es", "session", "Ab-_9xZ"}},
    };
    for (const auto& c : cases) {
        ShellRun r = run_line(c.line);
        ASSERT_EQ(r.tools.size(), 1u) << c.line << r.err;
        EXPECT_EQ(r.tools[0], c.argv) << c.line;
    }
}

TEST(PhoneShell, PrefixAssignmentsReachOnlyThatCommand) {
    ShellRun r = run_line("CLASSPATH=/data/local/tmp/x.jar tool / Main; tool again");
    ASSERT_EQ(r.tools.size(), 2u);
    EXPECT_EQ(r.envs[0].at("CLASSPATH"), "/data/local/tmp/x.jar");
    EXPECT_FALSE(r.envs[1].count("CLASSPATH"));
}

TEST(PhoneShell, OperatorsStatusesAndMessages) {
    struct Case {
        const char* line;
        int status;
        const char* out;
        const char* err;
    };
    const std::vector<Case> cases = {
        {"echo a; echo b", 0, "a\nb\n", ""},
        {"fail && echo no", 3, "", ""},
        {"fail || echo yes", 0, "yes\n", ""},
        {"fail; echo $?", 0, "3\n", ""},
        {"nosuch", 127, "", "/system/bin/sh: nosuch: inaccessible or not found\n"},
        {"exit 7; echo never", 7, "", ""},
        {"shout 2>/dev/null", 0, "LOUD\n", ""},
        {"shout 2>&1 >/dev/null", 0, "warning\n", ""},  // standard error to where output went first
        {"shout >/dev/null 2>&1", 0, "", ""},
        {"echo hi | upper", 0, "HI\n", ""},
        {"printf '%s-%d\\n' a 5", 0, "a-5\n", ""},
        {"printf '\\033]777;X\\007'", 0, "\x1b]777;X\x07", ""},
        {"echo -n x; echo y", 0, "xy\n", ""},
        {"A=1; export B=2; echo $A$B", 0, "12\n", ""},
        {"sh -c 'echo inner; exit 4'; echo $?", 0, "inner\n4\n", ""},
        {"echo 'open", 1, "", "/system/bin/sh: syntax error: no closing quote\n"},
        {"echo a > /system/x", 1, "", "/system/bin/sh: can't create /system/x: Read-only file system\n"},
    };
    for (const auto& c : cases) {
        ShellRun r = run_line(c.line);
        EXPECT_EQ(r.status, c.status) << c.line;
        EXPECT_EQ(r.out, c.out) << c.line;
        EXPECT_EQ(r.err, c.err) << c.line;
    }
}

TEST(PhoneShell, QuoteRoundTrips) {
    for (std::string word : {"plain", "with space", "it's", "$HOME", "a\"b", ""}) {
        ShellRun r = run_line("tool " + shell_quote(word));
        ASSERT_EQ(r.tools.size(), 1u);
        EXPECT_EQ(r.tools[0].at(1), word);
    }
}

}  // namespace
