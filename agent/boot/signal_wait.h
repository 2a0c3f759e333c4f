// Waiting for the termination signal at the end of start-up.
#pragma once

#include <string>

namespace agent::boot {

// Name of a termination signal as the stop lines print it
// ("interrupt", "terminated", "quit").
std::string SignalName(int signo);

// Subscribes to SIGINT, SIGTERM and SIGQUIT, waits for the first, writes the
// two stop lines and returns true. Later signals have no further effect.
bool stop();

}  // namespace agent::boot
