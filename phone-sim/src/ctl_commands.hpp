#pragma once
// Inspection and fault injection for tests (`phone-sim-ctl`).

#include "ipc.hpp"
#include "state.hpp"

#include <string>
#include <vector>

namespace calvorinth::phonesim {

int run_ctl(State& state, const std::vector<std::string>& args, Output& out);

}  // namespace calvorinth::phonesim
