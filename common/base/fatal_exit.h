// Ending the process from any thread.
#pragma once

namespace common {

// Flushes the standard streams and ends the process with `status` at once.
// No static destructor runs: the background tasks are still using what they
// would tear down, and a fatal error may come from any of them (a listener, a
// reload, the delayed address lookup).
[[noreturn]] void FatalExit(int status);

}  // namespace common
