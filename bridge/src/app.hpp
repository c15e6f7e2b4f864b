#pragma once
// The bridge program: start-up checks, the start-up hooks, serving, and the graceful shutdown.

#include <filesystem>

namespace calvorinth::bridge {

// Runs the bridge from its folder `root` until a graceful exit; returns the process status.
int run_bridge(const std::filesystem::path& root);

}  // namespace calvorinth::bridge
