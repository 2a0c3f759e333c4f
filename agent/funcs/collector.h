// A collector: a named function returning values. Collectors speak the model's
// record vocabulary unqualified.
#pragma once

#include <functional>
#include <string>

#include "agent/model/metric_value.h"

namespace agent::funcs {

using model::CollectResult;
using model::GaugeValue;
using model::MetricList;
using model::MetricValue;
using model::MetricValuePtr;
using model::NewMetricValue;
using model::RoundOneDecimal;

// A collector function with its qualified name ("agent/funcs.CpuMetrics").
struct Collector {
  std::string name;
  std::function<CollectResult()> fn;
};

}  // namespace agent::funcs
