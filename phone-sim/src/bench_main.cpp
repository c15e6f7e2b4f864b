// phone-sim-bench: frames per second one simulated session sustains on one core (drawing the
// synthetic screen and encoding it with x264), so benchmarks of the bridge know their headroom.

#include "h264_encoder.hpp"
#include "picture.hpp"
#include "screen.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sched.h>

using namespace calvorinth::phonesim;

namespace {

double measure(int width, int height, double seconds) {
    H264Encoder encoder(width, height, 60, 8000000);
    Picture picture(width, height);
    Scene scene;
    scene.title = "Benchmark";
    scene.package = "org.example.bench";
    scene.color = 0x1a73e8;
    scene.info = std::to_string(width) + "x" + std::to_string(height);
    auto start = std::chrono::steady_clock::now();
    std::uint64_t frames = 0, bytes = 0;
    while (std::chrono::steady_clock::now() - start < std::chrono::duration<double>(seconds)) {
        // Moving content, as while the user scrolls and types.
        scene.scroll = static_cast<double>(frames * 7 % 4000);
        scene.add_mark(static_cast<int>(frames * 13 % width), static_cast<int>(frames * 29 % height), frames % 2 == 0);
        if (frames % 5 == 0) scene.type_text("x");
        paint_scene(picture, scene, "12:00:00.0", frames);
        bytes += encoder.encode(picture, false).data.size();
        ++frames;
    }
    double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("phone-sim %dx%d: %.1f frames/s on one core (%.0f kB/frame)\n", width, height, frames / elapsed,
                frames ? static_cast<double>(bytes) / frames / 1000.0 : 0.0);
    return frames / elapsed;
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
    if (seconds <= 0) seconds = 3.0;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu() >= 0 ? sched_getcpu() : 0, &one);
    sched_setaffinity(0, sizeof one, &one);
    measure(1600, 900, seconds);
    measure(1080, 1920, seconds);
    return 0;
}
