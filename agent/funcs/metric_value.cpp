#include "agent/funcs/metric_value.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace agent::funcs {
namespace {

// Rounds through the C library's "%.1f" text so the result matches what a
// reader of the printed value sees (ties to even on the exact binary value).
double RoundOneDecimal(double val) {
  if (!std::isfinite(val)) return val;
  char buf[512];  // "%.1f" of the largest double is about 310 characters
  std::snprintf(buf, sizeof(buf), "%.1f", val);
  return std::strtod(buf, nullptr);
}

}  // namespace

MetricValuePtr NewMetricValue(const std::string& metric, double val, const std::string& metric_type,
                              const std::vector<std::string>& tags) {
  auto mv = std::make_shared<MetricValue>();
  mv->Metric = metric;
  mv->Value = RoundOneDecimal(val);
  mv->MetricType = metric_type;
  for (size_t i = 0; i < tags.size(); ++i) {
    if (i > 0) mv->Tags += ',';
    mv->Tags += tags[i];
  }
  return mv;
}

MetricValuePtr GaugeValue(const std::string& metric, double val, const std::vector<std::string>& tags) {
  return NewMetricValue(metric, val, "gauge", tags);
}

}  // namespace agent::funcs
