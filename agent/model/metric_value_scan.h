// The field table of MetricValue for the single-pass JSON scanner, shared by
// the push route and the resend reader.
#pragma once

#include "agent/model/metric_value.h"
#include "common/json/flat_scanner.h"

namespace agent::model {

// Reads the object at the cursor into `v` as the general reader would: the
// seven members by name without regard to letter case, a later duplicate
// winning; null leaves a field as it was; other members with a scalar value
// are skipped. False on anything the scanner declines, a text Value among
// them, and `v` is then partly filled.
bool ScanMetricValue(common::json::FlatScanner& scanner, MetricValue* v);

}  // namespace agent::model
