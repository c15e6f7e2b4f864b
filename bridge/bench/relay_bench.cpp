// Relay benchmarks: what the bridge adds to each video packet, what it costs in CPU, how much
// one bridge thread can relay, and how much memory it holds. The simulated phone replays
// pre-encoded packets, so the figures measure the bridge. Printed, never pass/fail.
#include "../tests/session_harness.hpp"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <mutex>

using namespace calvorinth;
using namespace calvorinth::bridge;
using namespace calvorinth::bridge::testing;

namespace {

long rss_kib() {
    std::string status;
    read_file("/proc/self/status", status);
    const auto at = status.find("VmRSS:");
    return at == std::string::npos ? -1 : std::atol(status.c_str() + at + 6);
}

double thread_cpu_seconds(BridgeHarness& bridge) {
    return bridge.on_bridge([](Bridge&) {
        timespec t{};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
    });
}

std::string replay(int fps, int packet_bytes) {
    return R"(, "replay": {"fps": )" + std::to_string(fps) + R"(, "packet_bytes": )" + std::to_string(packet_bytes) +
           R"(, "frames": 30})";
}

struct Outcome {
    std::vector<double> latency_us;
    std::uint64_t bytes = 0;
    double seconds = 0;
    double cpu_seconds = 0;
    long rss_before = 0, rss_during = 0;
};

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<std::size_t>(p * static_cast<double>(values.size())))];
}

// `sessions` windows that acknowledge every packet at once (unless `acknowledge` is false),
// for `seconds` after the first key frames.
Outcome run(const std::string& name, int sessions, int fps, int packet_bytes, double seconds, bool acknowledge = true) {
    Outcome outcome;
    SessionBench bench(name, replay(fps, packet_bytes));
    if (!bench.connect()) {
        std::printf("  (the simulated phone is not built)\n");
        return outcome;
    }
    std::mutex lock;
    std::vector<double> latencies;
    bench.bridge->on_bridge([&](Bridge& bridge) {
        bridge.relay_observer = [&](std::chrono::nanoseconds taken) {
            std::lock_guard held(lock);
            latencies.push_back(static_cast<double>(taken.count()) / 1000.0);
        };
        return 0;
    });
    outcome.rss_before = rss_kib();
    std::vector<std::unique_ptr<WsClient>> windows;
    for (int i = 0; i < sessions; ++i) {
        auto [id, ws] = bench.running(std::string(R"({"audio":false,"size":"1280x720","package":")") + kFivePackages[i] + "\"}");
        if (id.empty()) {
            std::printf("  (session %d did not start)\n", i);
            return outcome;
        }
        windows.push_back(std::move(ws));
    }
    {
        std::lock_guard held(lock);
        latencies.clear();
    }
    const double cpu_start = thread_cpu_seconds(*bench.bridge);
    const auto start = std::chrono::steady_clock::now();
    const auto end = start + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        for (auto& ws : windows) {
            while (auto m = ws->next(std::chrono::milliseconds(1))) {
                if (!m->binary) continue;
                outcome.bytes += m->data.size();
                if (acknowledge && m->kind() == 1) ws->ack();
            }
        }
        if (std::chrono::steady_clock::now() - start > std::chrono::duration<double>(seconds / 2) && outcome.rss_during == 0)
            outcome.rss_during = rss_kib();
    }
    outcome.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    outcome.cpu_seconds = thread_cpu_seconds(*bench.bridge) - cpu_start;
    bench.bridge->on_bridge([](Bridge& bridge) {
        bridge.relay_observer = nullptr;
        return 0;
    });
    std::lock_guard held(lock);
    outcome.latency_us = latencies;
    return outcome;
}

void report_latency(const char* title, const Outcome& o) {
    const double megabits = static_cast<double>(o.bytes) * 8 / 1e6;
    std::printf("%s\n", title);
    std::printf("  packets %zu, relayed %.1f Mb in %.1f s\n", o.latency_us.size(), megabits, o.seconds);
    std::printf("  added latency per video packet: p50 %.1f us, p99 %.1f us, max %.1f us (target p99 <= 1000 us)\n",
                percentile(o.latency_us, 0.5), percentile(o.latency_us, 0.99), percentile(o.latency_us, 1.0));
    if (megabits > 0)
        std::printf("  bridge CPU time per relayed megabit: %.1f us (bridge thread %.3f s)\n",
                    o.cpu_seconds * 1e6 / megabits, o.cpu_seconds);
}

}  // namespace

int main() {
    // 8 Mb/s at 60 fps: about 16.7 kB per packet.
    const int packet = 8'000'000 / 8 / 60;
    report_latency("1 session, 60 fps, 8 Mb/s", run("bench-one", 1, 60, packet, 6));
    Outcome five = run("bench-five", 5, 60, packet, 6);
    report_latency("5 sessions, 60 fps, 8 Mb/s each", five);
    std::printf("  resident memory (bench process, bridge and its client): %ld KiB before sessions, %ld KiB with 5 "
                "(target <= 30 MB)\n",
                five.rss_before, five.rss_during);

    // Fast consumers, large packets: what one bridge thread sustains.
    for (int sessions : {1, 2}) {
        Outcome fast = run("bench-fast", sessions, 1000, 1 << 20, 5);
        std::printf("throughput, %d session(s) of 1 MiB packets at up to 1000 fps, fast consumers: %.2f GB/s "
                    "(target >= 1 GB/s), bridge thread busy %.0f%%\n",
                    sessions, static_cast<double>(fast.bytes) / fast.seconds / 1e9,
                    100.0 * fast.cpu_seconds / std::max(fast.seconds, 1e-9));
    }

    // A window that never acknowledges: memory stays flat.
    Outcome stuck = run("bench-stuck", 1, 1000, 1 << 20, 8, false);
    std::printf("consumer that never acknowledges (1 MiB packets at 1000 fps offered): %.1f MB reached it, resident "
                "memory %ld KiB before, %ld KiB after 4 s, %ld KiB at the end\n",
                static_cast<double>(stuck.bytes) / 1e6, stuck.rss_before, stuck.rss_during, rss_kib());
    return 0;
}
