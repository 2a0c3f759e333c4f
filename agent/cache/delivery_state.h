// Delivery state of the batch sender: per-period counters that feed the
// back-off evaluation, and the back-off window of each tier.
#pragma once

#include <atomic>
#include <cstdint>

namespace agent::cache {

using StateVar = std::atomic<int64_t>;

// Sends begun since the last evaluation.
inline StateVar ReqCount{0};
// Normal tier: successful sends / failed attempts since the last evaluation.
inline StateVar SuccessCount{0};
inline StateVar FailedCount{0};
inline StateVar SuccessCountGray{0};
inline StateVar FailedCountGray{0};
// Start (Unix seconds, 0 = none) and length (0, 30, 60, 120 or 300 s) of each tier's window.
inline StateVar StartSleepTime{0};
inline StateVar SleepTime{0};
inline StateVar StartSleepTimeGray{0};
inline StateVar SleepTimeGray{0};

// True while `now` falls inside the window that started at `start` and lasts `length`.
inline bool InsideWindow(int64_t start, int64_t length, int64_t now) {
  return start > 0 && length > 0 && now - start < length;
}

// The next window length after an evaluation in which every send failed.
int64_t NextSleepTime(int64_t current);

// Runs the evaluation due after every tenth send; does nothing before that.
void EvaluateBackoff(int64_t now);

// Zeroes every counter and window (tests).
void ResetDeliveryState();

}  // namespace agent::cache
