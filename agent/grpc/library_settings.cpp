/*
 * Sets Abseil's deadlock detection to kIgnore, which skips the tracking itself, not only its
 * reports.
 */
#include "agent/grpc/library_settings.h"

#include <absl/synchronization/mutex.h>

namespace agent::grpc {

void TuneRpcLibrary() { absl::SetMutexDeadlockDetectionMode(absl::OnDeadlockCycle::kIgnore); }

}  // namespace agent::grpc
