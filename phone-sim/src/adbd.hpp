#pragma once
// The simulated phone's device-side ADB daemon: Google's own adb client reaches the same phone
// (state, shell, apps, scrcpy server, faults) over the real transport protocol. Every service
// runs through the simulator's `adb` command against the phone, so both ways share one truth.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace calvorinth::phonesim {

struct AdbdOptions {
    std::string host;    // IPv4 address to listen on
    std::uint16_t port = 0;
    std::string serial;  // the phone in the simulator
    std::string adb;     // the simulator's adb command
    // The phone's state (`phone-sim-ctl state`), asked of the simulator outside its command log;
    // nothing when the simulator did not answer.
    std::function<std::optional<std::string>()> state;
    // The connection banner: "device::ro.product.name=…;ro.product.model=…;ro.product.device=…;features=…".
    std::string banner;
};

// The device banner for a phone's product, model and device names.
std::string device_banner(const std::string& product, const std::string& model, const std::string& device);

// Listens and serves until the process ends. Returns 1 when it cannot listen.
int run_adbd(const AdbdOptions& options);

}  // namespace calvorinth::phonesim
