// Process-wide settings of the RPC library, made once at start-up.
#pragma once

namespace agent::grpc {

// Turns off the lock-order checking that the distribution's build of the RPC
// library's base library leaves on: it kept a global graph of every lock
// taken, updated under a global lock on each acquisition. Called once at
// start-up, before any channel exists.
void TuneRpcLibrary();

}  // namespace agent::grpc
