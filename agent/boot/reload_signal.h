// SIGHUP as the operator's reload request.
#pragma once

#include <functional>

namespace agent::boot {

// From here on each SIGHUP runs `reload` on a task of its own (one at a time;
// signals that arrive while it runs are merged into one more run) instead of
// ending the process. Call once.
void WatchReloadSignal(std::function<void()> reload);

}  // namespace agent::boot
