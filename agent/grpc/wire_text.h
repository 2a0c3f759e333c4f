// Loggable forms of the wire messages. None of them carries the access token.
#pragma once

#include <cstddef>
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

// The request texts below stop before a value that would take them past
// `max` bytes and end in " (<n> more values not shown)": a plugin printing
// hundreds of thousands of values would otherwise write that much log per batch.
inline constexpr size_t kRequestTextMax = size_t{1} << 20;

// The request in the one-line protobuf text form, fields at their default left out, Token never written.
std::string transferRequestText(const skywatch3::TransferRequest& req, size_t max = kRequestTextMax);
// The same, appended to `out` (after a blank unless `out` is empty or ends in
// one); `max` bounds the whole of `out`.
void appendTransferRequestText(std::string* out, const skywatch3::TransferRequest& req, size_t max = kRequestTextMax);
// {"sessionid":..,"ip":..,"metricvalues":[{"metric","endpoint","tags","value","timestamp"}..]}
std::string formatTransferStringRequest(const skywatch3::TransferStringRequest& req, size_t max = kRequestTextMax);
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
