// The upload route's checks of one pushed value, in the order they are made.
#pragma once

#include <cstdint>
#include <string_view>

#include "agent/model/metric_value.h"

namespace agent::http {

struct UploadRefusal {
  int64_t RetCode = 0;  // 0: the value passes
  std::string_view Message;
};

UploadRefusal CheckUploadValue(const model::MetricValue& v);

// Lower-case letters and digits in at least three parts joined by "." or "_".
bool ValidUploadMetric(std::string_view metric);
// Empty, or no ":" and a first "=" that is neither the first nor the last byte.
bool ValidUploadTags(std::string_view tags);

}  // namespace agent::http
