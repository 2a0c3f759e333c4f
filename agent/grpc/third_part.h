// Forwarding a producer's own transfer request (the upload route): one call on
// a connection of its own, with the producer's token. gRPC stays behind this header.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <variant>

#include "agent/funcs/metric_value.h"
#include "common/base/result.h"

namespace agent::grpc {

struct UploadRequest {
  std::string SessionId;
  std::string Ip;
  funcs::MetricList MetricValues;
  std::string Token;
};

// The answer the upload route returns; keys in byte order as written.
using UploadAnswer = std::map<std::string, std::variant<int64_t, std::string>>;

struct UploadResult {
  common::Status status;
  UploadAnswer answer;
};

// Fills an empty Ip and SessionId of `request` in place, so a gray forwarding
// after it carries the same ones. `retry` 0 logs the request.
UploadResult ThirdPartUpload(UploadRequest& request, int retry);
UploadResult ThirdPartGaryUpload(UploadRequest& request, int retry);

}  // namespace agent::grpc
