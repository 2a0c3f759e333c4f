#include "agent/model/metric_value.h"

#include <charconv>
#include <cmath>

namespace agent::model {

// Rounds through the one-decimal text that "%.1f" prints (the exact binary
// value rounded, ties to even), so the result matches what a reader of the
// printed value sees. to_chars gives the same digits as printf at a fraction
// of its cost.
double RoundOneDecimal(double val) {
  if (!std::isfinite(val)) return val;
  char buf[512];  // the largest double has about 310 digits before the point
  auto [end, ec] = std::to_chars(buf, buf + sizeof(buf), val, std::chars_format::fixed, 1);
  if (ec != std::errc()) return val;
  double out = val;
  std::from_chars(buf, end, out);
  return out;
}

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

}  // namespace agent::model
