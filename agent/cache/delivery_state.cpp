#include "agent/cache/delivery_state.h"

#include <mutex>

namespace agent::cache {
namespace {
// Two tasks finish sends; one evaluation at a time keeps a window from being
// stepped twice for the same ten sends.
std::mutex g_eval_mu;

void EvaluateTier(StateVar& failed, StateVar& success, StateVar& start, StateVar& length, int64_t now) {
  const int64_t f = failed.load();
  if (f <= 0 || now - start.load() <= length.load()) return;
  const int64_t s = success.load();
  if (f / (f + s) < 1) {
    start.store(0);
    length.store(0);
  } else {
    start.store(now);
    length.store(NextSleepTime(length.load()));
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
  EvaluateTier(FailedCount, SuccessCount, StartSleepTime, SleepTime, now);
  EvaluateTier(FailedCountGray, SuccessCountGray, StartSleepTimeGray, SleepTimeGray, now);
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
