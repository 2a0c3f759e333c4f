// The three sends to the transfer tier. Each makes exactly one attempt; retries,
// back-off and storing belong to the callers. gRPC stays behind this header.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "agent/funcs/metric_value.h"
#include "common/base/result.h"

namespace agent::grpc {

// A pushed value whose value is text, sent as it was pushed.
struct StringMetricValue {
  std::string Metric;
  std::string Endpoint;
  std::string Tags;
  std::string Value;
  int64_t Timestamp = 0;
};

// Numeric values to the normal tier over a pooled connection; `attempt` 0 logs the request.
common::Status Update(const funcs::MetricList& values, int attempt);
// The same to the gray tier on a one-off connection.
common::Status UpdateGary(const funcs::MetricList& values);
// Text values to the normal tier on a one-off connection.
common::Status StringUpdate(const std::vector<StringMetricValue>& values);

}  // namespace agent::grpc
