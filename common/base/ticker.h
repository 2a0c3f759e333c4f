// A periodic tick on absolute deadlines of the process clock. Deadlines stay
// on the grid of the first one; deadlines that pass while the owner is busy
// collapse into one tick, due at once, as a ticker with a one-slot buffer does.
#pragma once

#include <stop_token>

#include "common/base/clock.h"

namespace common {

class Ticker {
 public:
  // The first tick is due one period from now; `period` must be positive.
  explicit Ticker(Duration period);

  // Consumes the tick when one is due; the next deadline is then the first
  // grid point after now.
  bool Due();
  // Time left until the next deadline (zero when one is due).
  Duration Remaining() const;
  // Waits for the next tick; false when `st` asked to stop first.
  bool Wait(const std::stop_token& st);

 private:
  const SysTime::duration period_;
  SysTime next_;
};

}  // namespace common
