// Where plugin values go. Start-up installs the transfer senders; the plugin
// runner stays free of the gRPC layer, and tests install recorders.
#pragma once

#include <functional>
#include <vector>

#include "agent/funcs/metric_value.h"
#include "agent/grpc/transfer.h"
#include "common/base/result.h"

namespace agent::plugins {

struct PluginSenders {
  std::function<common::Status(const funcs::MetricList&, int)> update;
  std::function<common::Status(const funcs::MetricList&)> update_gary;
  std::function<common::Status(const std::vector<grpc::StringMetricValue>&)> string_update;
};

void SetPluginSenders(PluginSenders senders);
// The installed senders; a sender not installed fails every send.
const PluginSenders& GetPluginSenders();

}  // namespace agent::plugins
