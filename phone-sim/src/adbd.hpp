#pragma once
// The simulated phone's device-side ADB daemon: Google's own adb client reaches the same phone
// (state, shell, apps, scrcpy server, faults) over the real transport protocol. Every service
// runs through the simulator's `adb` command against the phone, so both ways share one truth.

#include <cstdint>
#include <string>

namespace calvorinth::phonesim {

struct AdbdOptions {
    std::string host;    // IPv4 address to listen on
    std::uint16_t port = 0;
    std::string serial;  // the phone in the simulator
    std::string adb;     // the simulator's adb command
    std::string ctl;     // phone-sim-ctl, for the phone's state
    // The connection banner: "device::ro.product.name=…;ro.product.model=…;ro.product.device=…;features=…".
    std::string banner;
};

// The device banner for a phone's product, model and device names.
std::string device_banner(const std::string& product, const std::string& model, const std::string& device);

// Listens and serves until the process ends. Returns 1 when it cannot listen.
int run_adbd(const AdbdOptions& options);

}  // namespace calvorinth::phonesim
