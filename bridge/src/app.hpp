#pragma once
// The bridge program: start-up checks, the start-up hooks, serving, and the graceful shutdown.

#include <filesystem>

namespace calvorinth::bridge {

class Router;

// Every route the bridge serves: the one list the program and its tests register.
void add_routes(Router& router);

// Runs the bridge from its folder `root` until a graceful exit; returns the process status.
int run_bridge(const std::filesystem::path& root);

}  // namespace calvorinth::bridge
