// The two send operations the batch sender and the resend readers use. Start-up
// wires them to the transfer client; tests put fakes here.
#pragma once

#include <functional>

#include "agent/funcs/metric_value.h"
#include "common/base/result.h"

namespace agent::cache {

struct Senders {
  // One attempt on the normal tier; `attempt` is 0 for the first try.
  std::function<common::Status(const funcs::MetricList&, int)> update;
  // One attempt on the gray tier.
  std::function<common::Status(const funcs::MetricList&)> update_gray;
};

void SetSenders(Senders senders);

// Calls through the installed senders; an unset sender fails the attempt.
common::Status SendUpdate(const funcs::MetricList& values, int attempt);
common::Status SendUpdateGray(const funcs::MetricList& values);

}  // namespace agent::cache
