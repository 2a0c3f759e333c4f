// Builders for metric families that are not kept in a registry but made at
// each scrape from figures read then.
#pragma once

#include <prometheus/metric_family.h>

#include <string>
#include <utility>
#include <vector>

namespace agent::stats {

// One sample of a counter or gauge family.
inline prometheus::ClientMetric Sample(prometheus::MetricType type, double value,
                                       std::vector<prometheus::ClientMetric::Label> labels = {}) {
  prometheus::ClientMetric m;
  m.label = std::move(labels);
  (type == prometheus::MetricType::Counter ? m.counter.value : m.gauge.value) = value;
  return m;
}

inline prometheus::MetricFamily Family(std::string name, std::string help, prometheus::MetricType type,
                                       std::vector<prometheus::ClientMetric> samples) {
  return prometheus::MetricFamily{std::move(name), std::move(help), type, std::move(samples)};
}

}  // namespace agent::stats
