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

// Transfer sends (Update) and the connections dialled for them.
inline Counter TransferSuccessNum{0};
inline Counter TransferCurrentLatency{0};
inline Counter TransferMaxLatency{0};
inline Counter TransferCreateGrpcConnections{0};
// Heartbeat connections dialled.
inline Counter HbsCreateGrpcConnections{0};
// Second and third attempts since start (batch sender and resend readers); never reset.
inline Counter TransferRetryNum{0};
inline Counter TransferGrayRetryNum{0};

// Values dropped since start: taken off a full queue by the consumer, or in a
// batch whose attempts failed while resending was off.
inline Counter QueueDroppedNum{0};
inline Counter UnstoredDroppedNum{0};
// Unix time of the last successful send to each tier (batcher or resend
// reader); 0 until the first.
inline Counter TransferLastSuccess{0};
inline Counter TransferGrayLastSuccess{0};
// Unix time of the last heartbeat the heartbeat tier answered; 0 until the first.
inline Counter HeartbeatLastSuccess{0};
// Kernel-log rules in force.
inline Counter KernelLogRulesLoaded{0};

// Numeric values decoded from plugin scripts' output.
inline Counter PluginProcesNum{0};

// The upload route for outside producers and its forwarding, normal and gray tier.
inline Counter ThirdPartSuccessNum{0};
inline Counter ThirdPartFailedNum{0};
inline Counter ThirdPartInvalidPoints{0};
inline Counter ThirdPartCurrentLatency{0};
inline Counter ThirdPartMaxLatency{0};
inline Counter ThirdPartGraySuccessNum{0};
inline Counter ThirdPartGrayFailedNum{0};
inline Counter ThirdPartGrayInvalidPoints{0};
inline Counter ThirdPartGrayCurrentLatency{0};
inline Counter ThirdPartGrayMaxLatency{0};

// Raises `c` to `v` when `v` is larger; concurrent writers never lower it.
inline void RaiseMax(Counter& c, int64_t v) {
  int64_t cur = c.load(std::memory_order_relaxed);
  while (v > cur && !c.compare_exchange_weak(cur, v, std::memory_order_relaxed)) {
  }
}

}  // namespace agent::stats
