#pragma once
// adb forward and adb reverse: real listeners on 127.0.0.1 and the threads behind them.

#include "state.hpp"

#include <memory>

namespace calvorinth::phonesim {

// Accepts connections for a forward: each reaches the server listening on the forward's
// abstract socket, or is closed at once when none listens (as adb does).
void start_forward_acceptor(State& state, std::shared_ptr<Listener> listener);
// Accepts connections on the phone side of a reverse tunnel and joins each to the PC port.
void start_reverse_acceptor(State& state, std::shared_ptr<Listener> listener);

}  // namespace calvorinth::phonesim
