#include "adb_runner.hpp"

#include "constants.hpp"
#include "failure.hpp"
#include "harness.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>

namespace calvorinth::bridge {
namespace {

namespace fs = std::filesystem;
namespace asio = boost::asio;

struct Outcome {
    std::string out;
    std::string failure;
    bool timed_out = false;
    std::vector<AdbFailureNote> noted;  // the runner's failure notes afterwards
};

Outcome run_adb(const fs::path& adb, std::vector<std::string> args, std::chrono::milliseconds timeout = 5s,
                std::optional<std::string> input = std::nullopt) {
    asio::io_context io;
    AdbRunner runner(adb);
    Outcome outcome;
    asio::co_spawn(io, [&]() -> asio::awaitable<void> {
        try {
            outcome.out = co_await runner.run(std::move(args), timeout, std::move(input));
        } catch (const Timeout&) {
            outcome.timed_out = true;
        } catch (const UserFailure& failure) {
            outcome.failure = failure.what();
        }
    }, asio::detached);
    io.run();
    outcome.noted = runner.failures().list();
    return outcome;
}

class AdbRunnerTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = testing::fresh_dir(std::string("runner-") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        adb_ = dir_ / "adb";
        testing::write_text(adb_, R"(#!/bin/sh
case "$1" in
  ok) printf 'line one\nline two\n' ;;
  echo-input) cat ;;
  fail-err) echo 'to stdout'; echo 'error: device offline' >&2; exit 1 ;;
  fail-out) echo 'adb: error: failed to copy'; exit 1 ;;
  fail-silent) exit 3 ;;
  fail-long) i=0; while [ $i -lt 500 ]; do printf 'abcdefghij' >&2; i=$((i+1)); done; printf 'TAIL' >&2; exit 1 ;;
  bad-utf8) printf 'caf\303\251 \377\376 ok\n' ;;
  hang) echo $$ > "$(dirname "$0")/pid"; exec sleep 30 ;;
esac
)", true);
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_, adb_;
};

TEST_F(AdbRunnerTest, OutputAndFailureTexts) {
    struct {
        const char* command;
        std::string out;
        std::string failure;
    } cases[] = {
        {"ok", "line one\nline two\n", ""},
        // A text with a known meaning becomes its sentence.
        {"fail-err", "", std::string(text::kAdbPhoneOffline)},
        {"fail-out", "", "adb: error: failed to copy\n"},
        {"fail-silent", "", "ADB gagal."},
        {"bad-utf8", "caf\xC3\xA9 \xEF\xBF\xBD\xEF\xBF\xBD ok\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        Outcome outcome = run_adb(adb_, {c.command});
        EXPECT_FALSE(outcome.timed_out);
        EXPECT_EQ(outcome.out, c.out);
        EXPECT_EQ(outcome.failure, c.failure);
    }
}

TEST_F(AdbRunnerTest, AdbsOwnTextIsNotedForTheDiagnostics) {
    Outcome offline = run_adb(adb_, {"fail-err"});
    ASSERT_EQ(offline.noted.size(), 1u);
    EXPECT_EQ(offline.noted[0].command, "fail-err");
    EXPECT_EQ(offline.noted[0].text, "error: device offline\n");
    EXPECT_TRUE(run_adb(adb_, {"ok"}).noted.empty());

    AdbFailures failures;
    for (int i = 0; i < 25; ++i) failures.add("shell", std::to_string(i));
    const auto kept = failures.list();
    ASSERT_EQ(kept.size(), AdbFailures::kKept);
    EXPECT_EQ(kept.front().text, "15");
    EXPECT_EQ(kept.back().text, "24");
}

TEST_F(AdbRunnerTest, FailureTextKeepsTheLast1600Characters) {
    Outcome outcome = run_adb(adb_, {"fail-long"});
    ASSERT_EQ(outcome.failure.size(), 1600u);
    EXPECT_TRUE(outcome.failure.ends_with("ghijTAIL"));
}

TEST_F(AdbRunnerTest, InputReachesStandardInput) {
    Outcome outcome = run_adb(adb_, {"echo-input"}, 5s, std::string("123456\n"));
    EXPECT_EQ(outcome.out, "123456\n");
}

TEST_F(AdbRunnerTest, TimeoutKillsAndReapsTheChild) {
    Outcome outcome = run_adb(adb_, {"hang"}, 300ms);
    EXPECT_TRUE(outcome.timed_out);
    std::string pid_text;
    ASSERT_TRUE(read_file(dir_ / "pid", pid_text));
    const pid_t pid = std::stoi(pid_text);
    // Gone, and reaped: neither running nor a zombie of ours.
    EXPECT_EQ(::kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH);
    EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);
}

TEST_F(AdbRunnerTest, MissingExecutableIsAnOperatingSystemError) {
    asio::io_context io;
    AdbRunner runner(dir_ / "missing-adb");
    auto result = asio::co_spawn(io, runner.run(arguments("devices")), asio::use_future);
    io.run();
    EXPECT_THROW(result.get(), std::system_error);
}

TEST(AdbFailureText, KnownTextsHaveSentences) {
    const struct {
        const char* adb_said;
        std::optional<std::string_view> sentence;
    } cases[] = {
        {"error: device '192.168.1.99:5555' not found\n", text::kAdbPhoneGone},
        {"adb: device '192.168.1.99:5555' not found\n", text::kAdbPhoneGone},
        {"error: no devices/emulators found\n", text::kAdbPhoneGone},
        {"error: device offline\n", text::kAdbPhoneOffline},
        {"error: device unauthorized.\nThis adb server's $ADB_VENDOR_KEYS is not set\n", text::kAdbUnauthorized},
        {"error: device still authorizing\n", text::kAdbUnauthorized},
        {"error: closed\n", text::kAdbConnectionCut},
        {"error: protocol fault (couldn't read status): Connection reset by peer\n", text::kAdbConnectionCut},
        {"ERROR: DEVICE OFFLINE", text::kAdbPhoneOffline},
        // Texts the user needs as they are: an install's refusal, a missing file.
        {"Failure [INSTALL_FAILED_VERSION_DOWNGRADE]\n", std::nullopt},
        {"adb: error: cannot stat 'nofile': No such file or directory\n", std::nullopt},
        {"adb: error: listener 'tcp:8767' not found\n", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.adb_said);
        EXPECT_EQ(explained_adb_failure(c.adb_said), c.sentence);
    }
}

TEST(AdbFailureText, CommandNameFollowsTheSerial) {
    EXPECT_EQ(adb_command_name(arguments("-s", "192.168.1.5:5555", "shell", "ls")), "shell");
    EXPECT_EQ(adb_command_name(arguments("install", "-r", "a.apk")), "install");
    EXPECT_EQ(adb_command_name(arguments("-s")), "-s");
    EXPECT_EQ(adb_command_name({}), "");
}

TEST(AdbFailureText, PrefersStandardErrorAndCutsAtCodePoints) {
    EXPECT_EQ(adb_failure_text("out", "err"), "err");
    EXPECT_EQ(adb_failure_text("out", ""), "out");
    EXPECT_EQ(adb_failure_text("", ""), "ADB gagal.");
    // 1601 two-byte characters: the cut keeps whole characters.
    std::string text;
    for (int i = 0; i < 1601; ++i) text += "\xC3\xA9";
    std::string cut = adb_failure_text("", text);
    EXPECT_EQ(cut.size(), 3200u);
}

}  // namespace
}  // namespace calvorinth::bridge
