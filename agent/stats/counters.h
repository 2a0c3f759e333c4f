// Process-wide statistics counters. Each is written by its owning package
// and read by the self-statistics routes and self metrics.
#pragma once

#include <atomic>
#include <cstdint>

namespace agent::stats {

using Counter = std::atomic<int64_t>;

// Collection scheduler.
inline Counter BuiltInProcesNum{0};
inline Counter BuiltInCurrentLatency{0};
inline Counter BuiltInMaxLatency{0};
inline Counter LastUploadTime{0};

// Raises `c` to `v` when `v` is larger; concurrent writers never lower it.
inline void RaiseMax(Counter& c, int64_t v) {
  int64_t cur = c.load(std::memory_order_relaxed);
  while (v > cur && !c.compare_exchange_weak(cur, v, std::memory_order_relaxed)) {
  }
}

}  // namespace agent::stats
