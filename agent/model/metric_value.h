// MetricValue: the record every reported number travels in.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace agent::model {

struct MetricValue {
  std::string Metric;
  std::string Endpoint;
  std::string Tags;
  double Value = 0;
  int64_t Timestamp = 0;
  std::string MetricType;
  int64_t Frequency = 0;
};

// Handed to the queue as a shared reference; the scheduler stamps it before the
// put and nobody changes it after.
using MetricValuePtr = std::shared_ptr<MetricValue>;
using MetricList = std::vector<MetricValuePtr>;
// Absent = the collector failed; empty = nothing to report.
using CollectResult = std::optional<MetricList>;

// `val` rounded to one decimal as "%.1f" rounds it; NaN and infinities unchanged.
double RoundOneDecimal(double val);

// A value of `metric` with `val` rounded to one decimal and `tags` items
// joined by ","; the scheduler stamps endpoint, time and period later.
MetricValuePtr NewMetricValue(const std::string& metric, double val, const std::string& metric_type,
                              const std::vector<std::string>& tags = {});
MetricValuePtr GaugeValue(const std::string& metric, double val, const std::vector<std::string>& tags = {});

}  // namespace agent::model
