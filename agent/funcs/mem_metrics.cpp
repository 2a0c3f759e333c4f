/*
 * Derives used and free memory from one reading of the memory figures and publishes them together
 * with swap. Used memory is worked out here from the total and the free figure, whereas used swap
 * comes ready from MemInfo. The memory figures go to gauges and to the metric list, the swap
 * figures only to the list.
 */
#include "agent/funcs/mem_metrics.h"

#include <mutex>
#include <string>
#include <system_error>

#include "agent/stats/gauges.h"
#include "agent/toolkits/sys/meminfo.h"
#include "corvane/log/log.h"

namespace agent::funcs {
namespace {

double Percent(uint64_t part, uint64_t whole) {
  // A total of 0, as for swap on a host that has none, gives 0 percent; dividing 0 by 0 would give
  // NaN.
  if (whole == 0) return 0;
  // Rounded as the reported values are, so gauges and values agree.
  return RoundOneDecimal(100 * static_cast<double>(part) / static_cast<double>(whole));
}

}  // namespace

CollectResult MemMetrics() {
  auto mem = agent::toolkits::sys::MemInfo();
  if (!mem) {
    corvane::log::ERROR("[funcs][MemMetrics] get memory info failed:", mem.error());
    return std::nullopt;
  }
  const auto& m = *mem;
  // When MemAvailable is 0, the sum stands in for it: 100 free, 50 buffers and 250 cached give
  // 400. Of a total of 1000 that leaves 600 used, so 40.0 percent free and 60.0 used.
  const uint64_t free = m.MemAvailable > 0 ? m.MemAvailable : m.MemFree + m.Buffers + m.Cached;
  // Saturating: free above the total would otherwise wrap to a huge figure.
  const uint64_t used = m.MemTotal > free ? m.MemTotal - free : 0;
  const double free_percent = Percent(free, m.MemTotal);
  const double used_percent = Percent(used, m.MemTotal);
  const double swap_free_percent = Percent(m.SwapFree, m.SwapTotal);
  const double swap_used_percent = Percent(m.SwapUsed, m.SwapTotal);

  static std::once_flag registered;
  // Registration runs once, after the first successful reading and before the first SetGauge. A
  // concurrent caller waits here until it is done.
  std::call_once(registered, agent::stats::RegisterMemoryGauges);
  using agent::stats::GaugeId;
  agent::stats::SetGauge(GaugeId::MemoryUsed, {}, static_cast<double>(used));
  agent::stats::SetGauge(GaugeId::MemoryFree, {}, static_cast<double>(free));
  agent::stats::SetGauge(GaugeId::MemoryUsedPercent, {}, used_percent);
  agent::stats::SetGauge(GaugeId::MemoryFreePercent, {}, free_percent);

  static const std::string names[] = {"sys.host.memory.used",
                                      "sys.host.memory.free",
                                      "sys.host.memory.swap.used",
                                      "sys.host.memory.swap.free",
                                      "sys.host.memory.free.percent",
                                      "sys.host.memory.used.percent",
                                      "sys.host.memory.swap.free.percent",
                                      "sys.host.memory.swap.used.percent"};
  return MetricList{
      GaugeValue(names[0], static_cast<double>(used)),
      GaugeValue(names[1], static_cast<double>(free)),
      GaugeValue(names[2], static_cast<double>(m.SwapUsed)),
      GaugeValue(names[3], static_cast<double>(m.SwapFree)),
      GaugeValue(names[4], free_percent),
      GaugeValue(names[5], used_percent),
      GaugeValue(names[6], swap_free_percent),
      GaugeValue(names[7], swap_used_percent),
  };
}

}  // namespace agent::funcs
