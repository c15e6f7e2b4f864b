#pragma once
// Routes of the mirroring sessions: creation, stop, settings and the session WebSocket.

#include "router.hpp"

namespace calvorinth::bridge {

void add_session_routes(Router& router);

}  // namespace calvorinth::bridge
