// A delivery tier: the normal transfer tier or the gray (canary) one, with the
// counters, back-off window, sender and resend directory that belong to it.
// The batch sender and the resend readers both deliver through a Tier.
#pragma once

#include <functional>
#include <stop_token>
#include <string>
#include <string_view>

#include "agent/cache/delivery_state.h"
#include "agent/model/metric_value.h"
#include "agent/stats/counters.h"
#include "agent/stats/send_tally.h"
#include "common/base/result.h"

namespace agent::cache {

struct Tier {
  // "" for the normal tier, "gray" for the gray one (the text the resend
  // reader's failure line names).
  const char* name;
  // Back-off evaluation inputs: sends that succeeded and attempts that failed.
  StateVar& success;
  StateVar& failed;
  // Back-off window: start (Unix seconds, 0 = none) and length.
  StateVar& start_sleep;
  StateVar& sleep;
  // Second and third attempts since start.
  stats::Counter& retries;
  // Unix time of the last successful send.
  stats::Counter& last_success;
  // Where its attempts are counted.
  stats::SendTier tally;
  // One attempt; `attempt` is 0 for the first try.
  common::Status (*send)(const model::MetricList& values, int attempt);
  // The tier's resend directory in the configuration in force.
  std::string (*resend_dir)();

  bool WindowOpen(int64_t now) const { return InsideWindow(start_sleep.load(), sleep.load(), now); }
};

const Tier& NormalTier();
const Tier& GrayTier();
// The tier a resend file or directory belongs to: gray when its path contains
// "gray" anywhere, else normal.
const Tier& TierOfPath(std::string_view path);

// Called after each attempt with its outcome and number.
using AttemptResult = std::function<void(bool ok, int attempt)>;

// Up to three attempts of `values` on `tier`: attempt 0, then 1 after a pause
// of up to 4 s, then 2 after up to 29 s, each pause counted as a retry first.
// True when one attempt succeeded. A stop request ends the attempts: none
// begins after it.
bool SendAttempts(const Tier& tier, const model::MetricList& values, const std::stop_token& st,
                  const AttemptResult& on_result);

}  // namespace agent::cache
