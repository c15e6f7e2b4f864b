#pragma once
#include "router.hpp"

namespace calvorinth::bridge {

// Phones: list, select, state, battery, apps, the session limit and the diagnostic snapshot.
void add_device_routes(Router& router);

}  // namespace calvorinth::bridge
