// A producer's own transfer request, forwarded by the upload route, and its answer.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <variant>

#include "agent/model/metric_value.h"
#include "common/base/result.h"

namespace agent::model {

struct UploadRequest {
  std::string SessionId;
  std::string Ip;
  MetricList MetricValues;
  std::string Token;
};

// The answer the upload route returns; keys in byte order as written.
using UploadAnswer = std::map<std::string, std::variant<int64_t, std::string>>;

struct UploadResult {
  common::Status status;
  UploadAnswer answer;
};

}  // namespace agent::model
