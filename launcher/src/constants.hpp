#pragma once
#include <chrono>
#include <string_view>

namespace calvorinth::launcher {

inline constexpr std::string_view kVersion = "1.19-rc1";
inline constexpr std::string_view kAppName = "Calvorinth";
inline constexpr std::string_view kBridgeHost = "127.0.0.1";
inline constexpr int kBridgePort = 8766;
inline constexpr std::string_view kBridgeProgram = "bridge.exe";
inline constexpr std::string_view kInstalledExecutable = "Calvorinth.exe";
inline constexpr std::string_view kInstalledFlag = "--installed";

// Message box styles (caption "Calvorinth").
enum BoxFlags : unsigned {
    kBoxError = 16,       // MB_OK | MB_ICONHAND
    kBoxWarning = 48,     // MB_OK | MB_ICONEXCLAMATION
    kBoxInformation = 64, // MB_OK | MB_ICONASTERISK
    kBoxQuestion = 292,   // MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2
};
inline constexpr int kAnswerYes = 6;  // IDYES

// Waits of the start-up sequence and of the bridge supervision. Tests shorten them.
struct Timing {
    std::chrono::milliseconds startupLockWait{30'000};
    std::chrono::milliseconds portProbe{1'000};
    std::chrono::milliseconds healthTimeout{1'000};
    int readinessProbes = 80;
    std::chrono::milliseconds readinessPause{150};
    std::chrono::milliseconds stopTimeout{2'000};
    std::chrono::milliseconds stopGrace{25'000};
    std::chrono::milliseconds downloadTimeout{180'000};
};

}  // namespace calvorinth::launcher
