#pragma once
#include "router.hpp"

namespace calvorinth::bridge {

// The page, client files, health and the two hand-overs, and the stop used by the launcher.
void add_frame_routes(Router& router);

}  // namespace calvorinth::bridge
