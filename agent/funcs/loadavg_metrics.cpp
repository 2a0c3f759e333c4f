/*
 * Reads the three load averages once and publishes them as gauges and metric values; a failed read
 * leaves the gauges untouched.
 */
#include "agent/funcs/loadavg_metrics.h"

#include <string>

#include "agent/stats/gauges.h"
#include "agent/toolkits/sys/loadavg.h"
#include "corvane/log/log.h"

namespace agent::funcs {

CollectResult LoadAvgMetrics() {
  auto load = agent::toolkits::sys::LoadAvg();
  if (!load) {
    corvane::log::ERROR("[funcs][LoadAvgMetrics] get loadavg failed:", load.error());
    return std::nullopt;
  }
  using agent::stats::GaugeId;
  agent::stats::SetGauge(GaugeId::LoadAvg1Min, {}, load->Avg1min);
  agent::stats::SetGauge(GaugeId::LoadAvg5Min, {}, load->Avg5min);
  agent::stats::SetGauge(GaugeId::LoadAvg15Min, {}, load->Avg15min);
  static const std::string names[] = {"sys.host.loadavg1min", "sys.host.loadavg5min", "sys.host.loadavg15min"};
  // GaugeValue rounds to one decimal, while the gauges above are given the figures as read: 0.27
  // is passed there as 0.27 and becomes 0.3 here.
  return MetricList{
      GaugeValue(names[0], load->Avg1min),
      GaugeValue(names[1], load->Avg5min),
      GaugeValue(names[2], load->Avg15min),
  };
}

}  // namespace agent::funcs
