// What the phone says about a session's virtual display: the server log, wm answers and the
// activity dump, with outputs shaped like the real tools'.
#include "display_parsers.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace calvorinth::bridge {
namespace {

// ---- the session log ----

struct LogCase {
    const char* name;
    std::string log;
    std::optional<int> id;
};

void PrintTo(const LogCase& c, std::ostream* os) { *os << c.name; }

class LogDisplayIdTest : public testing::TestWithParam<LogCase> {};

TEST_P(LogDisplayIdTest, FindsTheLastDisplayTheServerCreated) {
    EXPECT_EQ(log_display_id(GetParam().log), GetParam().id);
}

const std::string kServerStart =
    "[server] INFO: Device: [Google] google Pixel 7 (Android 14)\n"
    "[server] INFO: New display: 1600x900/160 (id=2)\n";

INSTANTIATE_TEST_SUITE_P(
    Log, LogDisplayIdTest,
    testing::Values(
        LogCase{"one_display", kServerStart, 2},
        LogCase{"later_line_wins",
                kServerStart + "[server] INFO: Video capture reset\n[server] INFO: New display: 1280x720/240 (id=17)\n", 17},
        LogCase{"id_zero_is_never_ours", "[server] INFO: New display: 1080x2400/440 (id=0)\n", std::nullopt},
        LogCase{"last_line_naming_zero_hides_an_earlier_id",
                kServerStart + "[server] INFO: New display: 1080x2400/440 (id=0)\n", std::nullopt},
        LogCase{"id_above_65535", "[server] INFO: New display: 1600x900/160 (id=65536)\n", std::nullopt},
        LogCase{"highest_id", "[server] INFO: New display: 1600x900/160 (id=65535)\n", 65535},
        LogCase{"no_line", "[server] INFO: Device: [Google] google Pixel 7 (Android 14)\n", std::nullopt},
        LogCase{"incomplete_line", "[server] INFO: New display: 1600x900/160 (id=3", std::nullopt},
        LogCase{"malformed_size_is_skipped",
                kServerStart + "[server] INFO: New display: 1600x900 (id=9)\n", 2},
        LogCase{"invalid_utf8_around", "\xff\xfe garbage\n" + kServerStart + "\xc3(\n", 2},
        // Only the last 65,536 characters count: a line further back is forgotten.
        LogCase{"beyond_the_window", kServerStart + std::string(70000, 'x') + "\n", std::nullopt},
        LogCase{"inside_the_window", std::string(70000, 'x') + "\n" + kServerStart, 2}),
    [](const testing::TestParamInfo<LogCase>& info) { return std::string(info.param.name); });

// ---- wm answers ----

TEST(WmAnswers, IgnoreOrientationRequestMustNameThisDisplay) {
    EXPECT_EQ(parse_ignore_orientation("ignoreOrientationRequest false for displayId=2", 2), false);
    EXPECT_EQ(parse_ignore_orientation("ignoreOrientationRequest true for displayId=12", 12), true);
    EXPECT_EQ(parse_ignore_orientation("ignoreOrientationRequest false for displayId=3", 2), std::nullopt);
    EXPECT_EQ(parse_ignore_orientation("ignoreOrientationRequest maybe for displayId=2", 2), std::nullopt);
    EXPECT_EQ(parse_ignore_orientation("Error: check logcat for more details.", 2), std::nullopt);
}

TEST(WmAnswers, UserRotationIsFreeOrLockedToARotation) {
    EXPECT_EQ(parse_user_rotation("free"), "free");
    EXPECT_EQ(parse_user_rotation("lock 0"), "lock 0");
    EXPECT_EQ(parse_user_rotation("lock 3"), "lock 3");
    EXPECT_EQ(parse_user_rotation("lock 4"), std::nullopt);
    EXPECT_EQ(parse_user_rotation("lock"), std::nullopt);
    EXPECT_EQ(parse_user_rotation("locked 0"), std::nullopt);
    EXPECT_EQ(parse_user_rotation(""), std::nullopt);
}

// ---- the activity dump ----

const std::string kHeader = "ACTIVITY MANAGER ACTIVITIES (dumpsys activity activities)\n";

const std::string kPhoneDisplay =
    "Display #0 (activities from top to bottom):\n"
    "  * Task{a46d67c #1 type=home U=0 visible=true visibleRequested=true mode=fullscreen translucent=false sz=1}\n"
    "    topResumedActivity=ActivityRecord{1c6996 u0 com.google.android.apps.nexuslauncher/.NexusLauncherActivity t7}\n"
    "    * Hist  #0: ActivityRecord{1c6996 u0 com.google.android.apps.nexuslauncher/.NexusLauncherActivity t7}\n"
    "  Resumed activities in task display areas (from top to bottom):\n"
    "    Resumed: ActivityRecord{1c6996 u0 com.google.android.apps.nexuslauncher/.NexusLauncherActivity t7}\n"
    "\n";

const std::string kTrailer =
    "  ResumedActivity: ActivityRecord{5e6f7a8 u0 com.example.app/.MainActivity t45}\n"
    "\n"
    "ActivityTaskSupervisor state:\n"
    "  topDisplayFocusedRootTask=Task{a1b2c3d #45 type=standard A=10231:com.example.app}\n";

const std::string kAppOnDisplay2 =
    "Display #2 (activities from top to bottom):\n"
    "  * Task{a1b2c3d #45 type=standard A=10231:com.example.app U=0 visible=true visibleRequested=true "
    "mode=fullscreen translucent=false sz=1}\n"
    "    mLastPausedActivity: ActivityRecord{5e6f7a8 u0 com.example.app/.MainActivity t45}\n"
    "    isSleeping=false\n"
    "    topResumedActivity=ActivityRecord{5e6f7a8 u0 com.example.app/.MainActivity t45}\n"
    "    * Hist  #0: ActivityRecord{5e6f7a8 u0 com.example.app/.MainActivity t45}\n"
    "      packageName=com.example.app processName=com.example.app\n"
    "\n"
    "  Resumed activities in task display areas (from top to bottom):\n"
    "    Resumed: ActivityRecord{5e6f7a8 u0 com.example.app/.MainActivity t45}\n"
    "\n";

struct DumpCase {
    const char* name;
    std::string dump;
    long long display;
    const char* state;
};

void PrintTo(const DumpCase& c, std::ostream* os) { *os << c.name; }

class ActivityStateTest : public testing::TestWithParam<DumpCase> {};

TEST_P(ActivityStateTest, ReadsOnlyTheSessionDisplay) {
    EXPECT_EQ(virtual_activity_state(GetParam().dump, GetParam().display), GetParam().state);
}

INSTANTIATE_TEST_SUITE_P(
    Dump, ActivityStateTest,
    testing::Values(
        DumpCase{"app_visible", kHeader + kAppOnDisplay2 + kPhoneDisplay + kTrailer, 2, "app"},
        // The phone's own Home on display 0 says nothing about display 2.
        DumpCase{"phone_home_is_not_ours", kHeader + kAppOnDisplay2 + kPhoneDisplay + kTrailer, 0, "unknown"},
        DumpCase{"home_on_the_session_display",
                 kHeader +
                     "Display #3 (activities from top to bottom):\n"
                     "  * Task{b7 #52 type=home I=com.android.launcher3/.SecondaryDisplayLauncher U=0 visible=true "
                     "visibleRequested=true mode=fullscreen translucent=false sz=1}\n"
                     "    * Hist  #0: ActivityRecord{c1 u0 com.android.launcher3/.SecondaryDisplayLauncher t52}\n"
                     "\n" +
                     kPhoneDisplay + kTrailer,
                 3, "home"},
        DumpCase{"empty_display", kHeader + "Display #2 (activities from top to bottom):\n\n" + kPhoneDisplay + kTrailer,
                 2, "empty"},
        DumpCase{"empty_display_last_in_dump", kHeader + kPhoneDisplay + "Display #2 (activities from top to bottom):\n", 2,
                 "empty"},
        DumpCase{"no_heading_for_display", kHeader + kPhoneDisplay + kTrailer, 2, "unknown"},
        DumpCase{"display_id_not_positive", kHeader + kAppOnDisplay2, -1, "unknown"},
        // Everything hidden and nothing resumed: the app has gone.
        DumpCase{"only_hidden_tasks",
                 kHeader +
                     "Display #2 (activities from top to bottom):\n"
                     "  * Task{a1 #45 type=standard A=10231:com.example.app U=0 visible=false visibleRequested=false "
                     "mode=fullscreen translucent=false sz=1}\n"
                     "    * Hist  #0: ActivityRecord{5e u0 com.example.app/.MainActivity t45}\n"
                     "\n" +
                     kPhoneDisplay,
                 2, "empty"},
        // Hidden, yet an activity is still resumed in it (older releases' marker).
        DumpCase{"hidden_but_resumed",
                 kHeader +
                     "Display #2 (activities from top to bottom):\n"
                     "  * Task{a1 #45 type=standard A=10231:com.example.app U=0 visible=false visibleRequested=false sz=1}\n"
                     "    mResumedActivity: ActivityRecord{5e u0 com.example.app/.MainActivity t45}\n"
                     "\n",
                 2, "app"},
        // A row of a type that cannot decide and no visibility flag: unclear.
        DumpCase{"pinned_task_only",
                 kHeader +
                     "Display #2 (activities from top to bottom):\n"
                     "  * Task{a1 #45 type=standard A=10231:com.example.app U=0 mode=pinned sz=1}\n"
                     "\n",
                 2, "unknown"},
        // Text about tasks but no rows: unclear rather than empty.
        DumpCase{"task_words_without_rows",
                 kHeader + "Display #2 (activities from top to bottom):\n  Stack #4: type=standard mode=fullscreen\n", 2,
                 "unknown"},
        // Older releases: "Stack #" rows with the resumed marker inside.
        DumpCase{"stack_rows",
                 "Display #5 (activities from top to bottom):\n"
                 "  * Stack #0: type=home mode=fullscreen\n"
                 "    mResumedActivity: ActivityRecord{aa u0 com.android.launcher3/.Launcher t3}\n",
                 5, "home"},
        // The global section after the displays does not count for the last display.
        DumpCase{"cut_at_global_section",
                 kHeader + kPhoneDisplay + "Display #2 (activities from top to bottom):\n" +
                     "  mTopResumedActivity: ActivityRecord{5e u0 com.example.app/.MainActivity t45}\n"
                     "  * Task{zz #9 type=standard visible=true}\n",
                 2, "empty"},
        // Display 12 must not be taken for display 1 or 2.
        DumpCase{"similar_numbers",
                 kHeader +
                     "Display #12 (activities from top to bottom):\n"
                     "  * Task{a1 #45 type=standard A=10231:com.example.app U=0 visible=true sz=1}\n"
                     "Display #1 (activities from top to bottom):\n",
                 1, "empty"},
        DumpCase{"windows_line_ends",
                 "Display #2 (activities from top to bottom):\r\n"
                 "  * Task{a1 #45 type=home U=0 visible=true sz=1}\r\n",
                 2, "home"}),
    [](const testing::TestParamInfo<DumpCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace calvorinth::bridge
