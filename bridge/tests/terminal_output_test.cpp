// The PTY-path marker at the start of a terminal's output: cut out wherever the chunks split
// it, remembered only when it names a PTY, and never holding the first prompt back.
#include "terminal_output.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace calvorinth::bridge {
namespace {

struct Result {
    std::string sent;
    std::optional<std::string> path;
    std::size_t sent_before_end = 0;  // bytes sent before the output ended
};

Result run(const std::vector<std::string>& chunks) {
    TerminalOutput output;
    Result result;
    for (const auto& chunk : chunks) result.sent += output.take(chunk);
    result.sent_before_end = result.sent.size();
    result.sent += output.rest();
    result.path = output.pty_path();
    return result;
}

const std::string kPrompt = "\x1b]777;CV_PROMPT\x07" "android$ ";

TEST(TerminalOutput, MarkerIsCutOutWhereverTheChunksSplitIt) {
    const std::string stream = "\x1b]777;CV_TTY=/dev/pts/3\x07" + kPrompt;
    for (std::size_t split = 0; split <= stream.size(); ++split) {
        const Result r = run({stream.substr(0, split), stream.substr(split)});
        EXPECT_EQ(r.sent, kPrompt) << "split at " << split;
        EXPECT_EQ(r.sent_before_end, kPrompt.size()) << "split at " << split;
        EXPECT_EQ(r.path, "/dev/pts/3") << "split at " << split;
    }
}

TEST(TerminalOutput, WhatTheMarkerHolds) {
    struct Case {
        std::string marker_path;
        std::optional<std::string> path;
    };
    const Case cases[] = {
        {"/dev/pts/0", "/dev/pts/0"},
        {"/dev/pts/65535", "/dev/pts/65535"},
        {"/dev/pts/123456", std::nullopt},  // more than five digits
        {"not a tty", std::nullopt},        // `tty` without a terminal
        {"/dev/pts/", std::nullopt},
        {"/dev/ttyS0", std::nullopt},
    };
    for (const Case& c : cases) {
        const Result r = run({"stty: warning\r\n\x1b]777;CV_TTY=" + c.marker_path + "\x07", kPrompt});
        // Whatever the path, the marker goes and the prompt is shown at once.
        EXPECT_EQ(r.sent, "stty: warning\r\n" + kPrompt) << c.marker_path;
        EXPECT_EQ(r.sent_before_end, r.sent.size()) << c.marker_path;
        EXPECT_EQ(r.path, c.path) << c.marker_path;
    }
}

TEST(TerminalOutput, WithoutAMarkerOutputPassesUnchanged) {
    // Held until past 4096 bytes, then sent as it came; later markers are left alone.
    const std::string first(4000, 'a');
    const std::string second(200, 'b');
    const std::string late = "\x1b]777;CV_TTY=/dev/pts/1\x07";
    const Result r = run({first, second, late});
    EXPECT_EQ(r.sent, first + second + late);
    EXPECT_EQ(r.sent_before_end, r.sent.size());
    EXPECT_EQ(r.path, std::nullopt);

    // A marker that never ends is output like any other.
    const Result open = run({"\x1b]777;CV_TTY=/dev/pts/2", "no bell"});
    EXPECT_EQ(open.sent, "\x1b]777;CV_TTY=/dev/pts/2no bell");
    EXPECT_EQ(open.sent_before_end, 0u);  // held until the end of the output
}

}  // namespace
}  // namespace calvorinth::bridge
