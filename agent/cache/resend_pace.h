// Pacing of a resend reader: after a tier-wide outage every agent of a fleet
// drains its backlog at once, so each reader keeps to resend.max_values_per_s
// (read at every batch, so a reload applies to the next one), and reports how
// long a backlog took to drain.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <stop_token>

#include "agent/cache/tier.h"
#include "common/base/clock.h"

namespace agent::cache {

class ResendPace {
 public:
  // Waits (through the clock seam) until a batch of `n` values may go out:
  // batches start no closer than the previous batch's size over the rate.
  // False when `st` asked to stop first.
  bool Take(std::size_t n, const std::stop_token& st);
  // Values the reader delivered, for the drain line.
  void Delivered(std::size_t n);
  // The reader found closed files (a backlog starts, unless one is open).
  void BacklogSeen();
  // The reader found none: a backlog that was open is reported as drained.
  void BacklogGone(const char* tier);
  // Forgets the previous batch and any open backlog.
  void Reset();

 private:
  std::mutex mu_;
  common::SysTime last_start_{};
  std::size_t last_n_ = 0;
  bool backlog_ = false;
  common::SysTime backlog_start_{};
  int64_t delivered_ = 0;
};

// The pace of the reader of `tier` (one per tier).
ResendPace& PaceOf(const Tier& tier);

}  // namespace agent::cache
