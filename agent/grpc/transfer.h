// The three sends to the transfer tier. Each makes exactly one attempt; retries,
// back-off and storing belong to the callers. gRPC stays behind this header.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "agent/model/metric_value.h"
#include "agent/model/string_metric_value.h"
#include "agent/model/transport.h"
#include "common/base/result.h"

namespace agent::grpc {

// Numeric values to the normal tier over a pooled connection; `attempt` 0 logs the request.
common::Status Update(const model::MetricList& values, int attempt);
// The same to the gray tier on a one-off connection.
common::Status UpdateGary(const model::MetricList& values);
// Text values to the normal tier on a one-off connection.
common::Status StringUpdate(const std::vector<model::StringMetricValue>& values);

// These sends and the upload forwarding, as the transport start-up installs.
model::Transport GrpcTransport();

}  // namespace agent::grpc
