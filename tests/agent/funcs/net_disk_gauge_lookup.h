// Reads one member of an exposed gauge back from the metrics registry.
#pragma once

#include <prometheus/registry.h>

#include <map>
#include <optional>
#include <string>

#include "agent/stats/gauges.h"

namespace testsupport {

inline std::optional<double> ExposedGauge(const std::string& family, const std::map<std::string, std::string>& labels) {
  for (const auto& f : agent::stats::GaugeRegistry()->Collect()) {
    if (f.name != family) continue;
    for (const auto& m : f.metric) {
      std::map<std::string, std::string> got;
      for (const auto& l : m.label) got[l.name] = l.value;
      if (got == labels) return m.gauge.value;
    }
  }
  return std::nullopt;
}

}  // namespace testsupport
