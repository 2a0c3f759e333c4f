// Waiting for the termination signal at the end of start-up.
#pragma once

#include <string>

namespace agent::boot {

// Name of a termination signal as the stop lines print it
// ("interrupt", "terminated", "quit").
std::string SignalName(int signo);

// Subscribes to SIGINT, SIGTERM and SIGQUIT. From here on a stop signal is
// held for stop() instead of ending the process, so values already in memory
// can still be written out. Calling it again changes nothing.
void SubscribeStopSignals();

// A write to a closed pipe (standard output read by a program that ended)
// fails with EPIPE instead of ending the process.
void IgnoreSigpipe();

// Subscribes (when not done yet) and waits for the first stop signal; its
// number, or 0 when no signal can be waited for. Later signals have no
// further effect.
int WaitStopSignal();
// The two stop lines for `signo`.
void WriteStopLines(int signo);

}  // namespace agent::boot
