#pragma once
// The simulated phone's own tiny shell: enough of Android's mksh for the command lines that
// `adb shell` carries and for an interactive terminal. It never runs a program of the PC: every
// command is a builtin here or a phone tool of the simulator.

#include "ipc.hpp"

#include <atomic>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace calvorinth::phonesim {

using Environment = std::map<std::string, std::string>;

// Runs a phone tool (dumpsys, wm, pm, app_process, ...). Returns the exit status, or -1 when
// there is no such tool. `input` is what a pipe feeds it.
using ToolRunner = std::function<int(const std::vector<std::string>& argv, const Environment& env,
                                     Output& out, std::string_view input)>;

struct ShellContext {
    Output* out = nullptr;
    ToolRunner run_tool;
    Environment vars;
    int last_status = 0;
    bool exit_requested = false;
    // Interactive use (a terminal): reads one line without its line feed; false at end of input.
    std::function<bool(std::string& line)> read_line;
    int tty_fd = -1;                           // the terminal, when there is one
    std::atomic<bool>* interrupted = nullptr;  // set by Ctrl+C
    std::string tty_name = "not a tty";
};

// Runs a command line or script; returns the status of the last command.
int run_script(ShellContext& ctx, std::string_view script);
// The interactive loop of `sh -i`: prompt, read, run, until exit or end of input.
int run_interactive(ShellContext& ctx);

// Quotes a word for the shell (single quotes), as a caller of `adb shell` must.
std::string shell_quote(std::string_view word);
// printf-style formatting with the escapes of the phone's printf (\033, \007, \n, %s, %d, %b).
std::string format_printf(std::string_view format, const std::vector<std::string>& args);
std::string interpret_escapes(std::string_view text, bool* stop = nullptr);

}  // namespace calvorinth::phonesim
