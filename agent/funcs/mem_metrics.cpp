#include "agent/funcs/mem_metrics.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "agent/stats/gauges.h"
#include "agent/toolkits/sys/meminfo.h"
#include "corvane/log/log.h"

namespace agent::funcs {
namespace {

// The same rounding as the reported values get, so the gauges and the values
// agree.
double RoundOneDecimal(double v) {
  char buf[512];
  std::snprintf(buf, sizeof(buf), "%.1f", v);
  return std::strtod(buf, nullptr);
}

double Percent(uint64_t part, uint64_t whole) {
  if (whole == 0) return 0;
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
  const uint64_t free = m.MemAvailable > 0 ? m.MemAvailable : m.MemFree + m.Buffers + m.Cached;
  // Saturating: free above the total would otherwise wrap to a huge figure.
  const uint64_t used = m.MemTotal > free ? m.MemTotal - free : 0;
  const double free_percent = Percent(free, m.MemTotal);
  const double used_percent = Percent(used, m.MemTotal);
  const double swap_free_percent = Percent(m.SwapFree, m.SwapTotal);
  const double swap_used_percent = Percent(m.SwapUsed, m.SwapTotal);

  static std::once_flag registered;
  std::call_once(registered, agent::stats::RegisterMemoryGauges);
  using agent::stats::GaugeId;
  agent::stats::SetGauge(GaugeId::MemoryUsed, {}, static_cast<double>(used));
  agent::stats::SetGauge(GaugeId::MemoryFree, {}, static_cast<double>(free));
  agent::stats::SetGauge(GaugeId::MemoryUsedPercent, {}, used_percent);
  agent::stats::SetGauge(GaugeId::MemoryFreePercent, {}, free_percent);

  return MetricList{
      GaugeValue("sys.host.memory.used", static_cast<double>(used)),
      GaugeValue("sys.host.memory.free", static_cast<double>(free)),
      GaugeValue("sys.host.memory.swap.used", static_cast<double>(m.SwapUsed)),
      GaugeValue("sys.host.memory.swap.free", static_cast<double>(m.SwapFree)),
      GaugeValue("sys.host.memory.free.percent", free_percent),
      GaugeValue("sys.host.memory.used.percent", used_percent),
      GaugeValue("sys.host.memory.swap.free.percent", swap_free_percent),
      GaugeValue("sys.host.memory.swap.used.percent", swap_used_percent),
  };
}

}  // namespace agent::funcs
