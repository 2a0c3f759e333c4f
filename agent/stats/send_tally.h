// Sends per tier, ok and failed: totals since start and the count over the
// last few minutes, for the metrics route and the status report. Times are
// passed in (Unix seconds) so this floor needs no clock.
#pragma once

#include <cstdint>

namespace agent::stats {

enum class SendTier { Normal, Gray, Heartbeat, kCount };

// The window the recent counts cover.
inline constexpr int64_t kRecentSendMinutes = 5;

struct SendCounts {
  int64_t ok_total = 0;
  int64_t failed_total = 0;
  // Within the last kRecentSendMinutes whole minutes up to `now`, this one included.
  int64_t ok_recent = 0;
  int64_t failed_recent = 0;
};

// Counts one send (one attempt) to `tier` at `now`.
void CountSend(SendTier tier, bool ok, int64_t now);

SendCounts SendCountsOf(SendTier tier, int64_t now);

// The label the metrics route gives the tier: "normal", "gray", "heartbeat".
const char* SendTierLabel(SendTier tier);

// Zeroes every count (tests).
void ResetSendCounts();

}  // namespace agent::stats
