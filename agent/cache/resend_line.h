// One line of a resend data file: a JSON object holding one metric value.
#pragma once

#include <string>
#include <string_view>

#include "agent/model/metric_value.h"
#include "common/base/result.h"

namespace agent::cache {

// Appends the object for `v` (no line feed): members Metric, Endpoint, Tags,
// Value, Timestamp, MetricType, Frequency in that order, each only when it is
// not empty or zero. Appends nothing and returns false when Value is NaN or an
// infinity, which JSON cannot hold.
bool AppendResendLine(std::string* out, const model::MetricValue& v);

// Reads one line back. Keys match without regard to letter case, unknown
// members are ignored and missing ones read as zero.
common::Result<model::MetricValue> DecodeResendLine(std::string_view line);
// The same into `out`, which must hold a zero value.
common::Status DecodeResendLineInto(std::string_view line, model::MetricValue* out);
// The same through the general JSON reader only; DecodeResendLine takes a
// single pass first and must always agree with this.
common::Result<model::MetricValue> DecodeResendLineGeneral(std::string_view line);

}  // namespace agent::cache
