// A pushed value whose value is text, sent as it was pushed.
#pragma once

#include <cstdint>
#include <string>

namespace agent::model {

struct StringMetricValue {
  std::string Metric;
  std::string Endpoint;
  std::string Tags;
  std::string Value;
  int64_t Timestamp = 0;
};

}  // namespace agent::model
