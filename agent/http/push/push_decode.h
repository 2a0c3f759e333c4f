// The body of the update route: a JSON list of values, all numeric or all text.
#pragma once

#include <string_view>
#include <vector>

#include "agent/model/string_metric_value.h"
#include "agent/model/upload_request.h"
#include "agent/model/metric_value.h"
#include "common/base/result.h"

namespace agent::http {

struct PushBody {
  enum class Outcome {
    kNumeric,
    kText,
    kBadType,      // not a list of values, or a member of the wrong type
    kMixedValues,  // a text Value, yet the list does not read as text values
  } outcome = Outcome::kBadType;
  model::MetricList numeric;
  std::vector<model::StringMetricValue> text;
};

// Reads the list as numeric values and, when the first fault met is a text
// Value, again as text values. A null entry reads as a value with every
// member empty, so the route refuses it like a value without a Metric.
// The usual numeric list takes a single pass without a document.
PushBody DecodePushBody(std::string_view body);

// DecodePushBody through the document alone; the single pass must agree with it.
PushBody DecodePushBodyTwoStage(std::string_view body);

// Reads the upload route's body: one transfer request whose values are all
// numeric. Any fault (bad JSON, a text Value, a member of the wrong type) fails
// the whole body; a null value entry reads as a value with every member empty.
common::Result<model::UploadRequest> DecodeUploadBody(std::string_view body);

// True when every byte of `s` belongs to a well-formed UTF-8 sequence.
bool IsValidUtf8(std::string_view s);

}  // namespace agent::http
