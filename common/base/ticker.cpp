/*
 * Compares the process clock with a stored deadline that moves by whole periods, so late polling
 * does not shift the grid.
 */
#include "common/base/ticker.h"

#include <algorithm>

namespace common {

Ticker::Ticker(Duration period)
    : period_(std::chrono::duration_cast<SysTime::duration>(period)), next_(Now() + period_) {}

bool Ticker::Due() {
  const SysTime now = Now();
  if (now < next_) return false;
  // Period 10, deadline 100, now 125: 10 * (25 / 10 + 1) = 30, so next is 130.
  next_ += period_ * ((now - next_) / period_ + 1);
  return true;
}

Duration Ticker::Remaining() const { return std::max<Duration>(next_ - Now(), Duration(0)); }

bool Ticker::Wait(const std::stop_token& st) {
  while (!st.stop_requested()) {
    if (Due()) return true;
    if (!SleepFor(Remaining(), st)) return false;
  }
  return false;
}

}  // namespace common
