/*
 * Counts sends per tier in running totals and in a ring of minute slots, all under one mutex.
 * CountSend clears a slot when a new minute claims it; SendCountsOf skips slots whose minute lies
 * outside the window, so no timer is needed to expire them.
 */
#include "agent/stats/send_tally.h"

#include <array>
#include <mutex>

namespace agent::stats {
namespace {

// One slot per minute of the window, reused when its minute has passed.
struct MinuteSlot {
  // Matches no real minute, so the first send claims the slot.
  int64_t minute = -1;
  int64_t ok = 0;
  int64_t failed = 0;
};

struct TierTally {
  int64_t ok_total = 0;
  int64_t failed_total = 0;
  std::array<MinuteSlot, kRecentSendMinutes> slots{};
};

constexpr auto kTiers = static_cast<size_t>(SendTier::kCount);

std::mutex mu;
std::array<TierTally, kTiers> tallies;

// Clamping negative times to 0 keeps the slot index from going negative.
int64_t MinuteOf(int64_t unix_seconds) { return unix_seconds >= 0 ? unix_seconds / 60 : 0; }

}  // namespace

void CountSend(SendTier tier, bool ok, int64_t now) {
  const int64_t minute = MinuteOf(now);
  std::lock_guard lk(mu);
  TierTally& t = tallies[static_cast<size_t>(tier)];
  MinuteSlot& slot = t.slots[static_cast<size_t>(minute % kRecentSendMinutes)];
  // With five slots, minute 7 lands in slot 2 and replaces the counts of minute 2.
  if (slot.minute != minute) slot = MinuteSlot{minute, 0, 0};
  (ok ? t.ok_total : t.failed_total) += 1;
  (ok ? slot.ok : slot.failed) += 1;
}

SendCounts SendCountsOf(SendTier tier, int64_t now) {
  const int64_t minute = MinuteOf(now);
  std::lock_guard lk(mu);
  const TierTally& t = tallies[static_cast<size_t>(tier)];
  SendCounts c{t.ok_total, t.failed_total, 0, 0};
  for (const MinuteSlot& slot : t.slots) {
    // At minute 10 this takes minutes 6 to 10.
    if (slot.minute > minute - kRecentSendMinutes && slot.minute <= minute) {
      c.ok_recent += slot.ok;
      c.failed_recent += slot.failed;
    }
  }
  return c;
}

const char* SendTierLabel(SendTier tier) {
  switch (tier) {
    case SendTier::Normal:
      return "normal";
    case SendTier::Gray:
      return "gray";
    default:
      return "heartbeat";
  }
}

void ResetSendCounts() {
  std::lock_guard lk(mu);
  tallies = {};
}

}  // namespace agent::stats
