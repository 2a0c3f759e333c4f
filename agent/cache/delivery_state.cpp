#include "agent/cache/delivery_state.h"

#include <mutex>

#include "agent/cache/tier.h"

namespace agent::cache {
namespace {
// Two tasks finish sends; one evaluation at a time keeps a window from being
// stepped twice for the same ten sends.
std::mutex g_eval_mu;

void EvaluateTier(const Tier& tier, int64_t now) {
  if (tier.failed.load() <= 0 || now - tier.start_sleep.load() <= tier.sleep.load()) return;
  // At least one success in the period clears the window; an all-failed period opens a longer one.
  if (tier.success.load() > 0) {
    tier.start_sleep.store(0);
    tier.sleep.store(0);
  } else {
    tier.start_sleep.store(now);
    tier.sleep.store(NextSleepTime(tier.sleep.load()));
  }
}
}  // namespace

int64_t NextSleepTime(int64_t current) {
  if (current < 30) return 30;
  if (current < 60) return 60;
  if (current < 120) return 120;
  return 300;
}

void EvaluateBackoff(int64_t now) {
  std::lock_guard lk(g_eval_mu);
  if (ReqCount.load() < 10) return;
  EvaluateTier(NormalTier(), now);
  EvaluateTier(GrayTier(), now);
  ReqCount.store(0);
  SuccessCount.store(0);
  FailedCount.store(0);
  SuccessCountGray.store(0);
  FailedCountGray.store(0);
}

void ResetDeliveryState() {
  std::lock_guard lk(g_eval_mu);
  for (StateVar* v : {&ReqCount, &SuccessCount, &FailedCount, &SuccessCountGray, &FailedCountGray, &StartSleepTime,
                      &SleepTime, &StartSleepTimeGray, &SleepTimeGray}) {
    v->store(0);
  }
}

}  // namespace agent::cache
