// The sends to the transfer tier, as one record. Start-up installs the gRPC
// senders once; the batch sender, the resend readers, the plugin runner and the
// push routes call through it and stay free of the gRPC layer. Tests install a
// fake (tests/support/fake_transport.h).
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "agent/model/metric_value.h"
#include "agent/model/string_metric_value.h"
#include "agent/model/upload_request.h"
#include "common/base/result.h"

namespace agent::model {

struct Transport {
  // One attempt on the normal tier; `attempt` 0 is the first try (and logs the request).
  std::function<common::Status(const MetricList&, int)> update;
  // One attempt on the gray tier.
  std::function<common::Status(const MetricList&)> update_gray;
  // Text values to the normal tier.
  std::function<common::Status(const std::vector<StringMetricValue>&)> string_update;
  // A producer's own request, forwarded; fills an empty Ip and SessionId in place.
  std::function<UploadResult(UploadRequest&, int)> upload;
  std::function<UploadResult(UploadRequest&, int)> upload_gray;
};

// Replaces the installed transport. A member left empty fails every call made
// through it with "<name> sender is not installed".
void InstallTransport(Transport transport);
// The installed transport, every member callable. Calls in flight keep the one
// they took when another is installed.
std::shared_ptr<const Transport> CurrentTransport();

}  // namespace agent::model
