// Request building shared by the numeric sends.
#pragma once

#include <string>

#include "agent/model/metric_value.h"

namespace skywatch3 {
class TransferRequest;
}

namespace agent::grpc {

// Session id, ip and the values in order; the token is set by the caller after logging.
void fillTransferRequest(skywatch3::TransferRequest* req, const std::string& ip, const model::MetricList& values);
// The values alone, appended in order.
void appendMetricValues(skywatch3::TransferRequest* req, const model::MetricList& values);

}  // namespace agent::grpc
