// How long reading one app's `pm path` answer takes as the answer grows: 600, 6,000 and 60,000
// distinct lines (a phone that lists far more than an app's base APK and splits).
#include "app_icons.hpp"

#include <chrono>
#include <cstdio>
#include <string>

int main() {
    using calvorinth::bridge::installed_apk_paths;
    for (int lines : {600, 6000, 60000}) {
        std::string output;
        for (int i = 0; i < lines; ++i) output += "package:/data/app/~~a==/org.example-b==/split_" + std::to_string(i) + ".apk\n";
        output += "package:/data/app/~~a==/org.example-b==/base.apk\n";
        constexpr int kRounds = 20;
        std::size_t kept = 0;
        const auto start = std::chrono::steady_clock::now();
        for (int round = 0; round < kRounds; ++round) kept += installed_apk_paths(output).size();
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() / kRounds;
        std::printf("pm path with %6d lines (%5.1f MB): %8.3f ms, %zu paths kept\n", lines, double(output.size()) / 1e6,
                    ms, kept / kRounds);
    }
}
