// Test access to the metric queue of a ReceiveData: what the collectors put on
// it, taken off without a consumer.
#pragma once

#include <optional>

#include "agent/cache/receive_data.h"

namespace agent::cache {

class ReceiveDataTestPeer {
 public:
  template <typename Rep, typename Period>
  static std::optional<model::MetricValuePtr> TakeQueued(ReceiveData& data, std::chrono::duration<Rep, Period> wait) {
    return data.receive_queue_.ReceiveFor(wait);
  }
};

}  // namespace agent::cache
