// Loggable forms of the wire messages. None of them carries the access token.
#pragma once

#include <string>

#include "common/base/result.h"

namespace skywatch3 {
class TransferRequest;
class TransferResponse;
class TransferStringRequest;
class TransferStringResponse;
class HeartbeatAliveRequest;
class HeartbeatAliveResponse;
}  // namespace skywatch3

namespace grpc {
class Status;
}

namespace agent::grpc {

// The request in the one-line protobuf text form, fields at their default left out, Token never written.
std::string transferRequestText(const skywatch3::TransferRequest& req);
// The same, appended to `out` (after a blank unless `out` is empty or ends in one).
void appendTransferRequestText(std::string* out, const skywatch3::TransferRequest& req);
// {"sessionid":..,"ip":..,"metricvalues":[{"metric","endpoint","tags","value","timestamp"}..]}
std::string formatTransferStringRequest(const skywatch3::TransferStringRequest& req);
// {"Total":..,"Invalid":..,"Latency":..,"Message":..,"SessionId":..}
std::string transferResponseJson(const skywatch3::TransferResponse& resp);
std::string transferResponseJson(const skywatch3::TransferStringResponse& resp);
// {"Ip","SessionId","TimeStamp","Count"}, members at zero left out.
std::string heartbeatRequestJson(const skywatch3::HeartbeatAliveRequest& req);
// {"Ip","Count","TimeStamp"}, always all three.
std::string heartbeatResponseJson(const skywatch3::HeartbeatAliveResponse& resp);

// "rpc error: code = DeadlineExceeded desc = Deadline Exceeded"
std::string statusText(const ::grpc::Status& status);

}  // namespace agent::grpc
