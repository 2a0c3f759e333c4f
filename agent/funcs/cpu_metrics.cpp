#include "agent/funcs/cpu_metrics.h"

#include <array>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "agent/stats/gauges.h"
#include "agent/toolkits/sys/cpu_stat.h"
#include "corvane/log/log.h"

namespace agent::funcs {
namespace {

namespace sys = agent::toolkits::sys;
using agent::stats::GaugeId;

struct CpuSeries {
  const char* metric;
  double (*percent)(std::string_view);
  GaugeId gauge;
};

// In the order the values are reported.
constexpr CpuSeries kSeries[] = {
    {"sys.host.cpu.usage", sys::cpuUsage, GaugeId::CpuUsage},
    {"sys.host.cpu.iowait", sys::cpuIowait, GaugeId::CpuIowait},
    {"sys.host.cpu.irq", sys::cpuIrq, GaugeId::CpuIrq},
    {"sys.host.cpu.softirq", sys::cpuSoftIrq, GaugeId::CpuSoftirq},
    {"sys.host.cpu.idle", sys::cpuIdleUsage, GaugeId::CpuIdle},
    {"sys.host.cpu.user", sys::cpuUser, GaugeId::CpuUser},
    {"sys.host.cpu.nice", sys::cpuNice, GaugeId::CpuNice},
    {"sys.host.cpu.system", sys::cpuSystem, GaugeId::CpuSystem},
    {"sys.host.cpu.steal", sys::cpuSteal, GaugeId::CpuSteal},
    {"sys.host.cpu.guest", sys::cpuGuest, GaugeId::CpuGuest},
};
constexpr std::size_t kSoftIrqIndex = 3;

struct SoftIrqCount {
  const char* metric;
  double threshold;
  GaugeId gauge;
};

constexpr SoftIrqCount kSoftIrqCounts[] = {
    {"sys.host.cpu.softirq.higher50", 50, GaugeId::CpuSoftirqHigher50},
    {"sys.host.cpu.softirq.higher70", 70, GaugeId::CpuSoftirqHigher70},
    {"sys.host.cpu.softirq.higher85", 85, GaugeId::CpuSoftirqHigher85},
    {"sys.host.cpu.softirq.higher90", 90, GaugeId::CpuSoftirqHigher90},
};

// Metric names as strings once, not per value.
template <typename T, std::size_t N>
std::array<std::string, N> MetricNames(const T (&table)[N]) {
  std::array<std::string, N> out;
  for (std::size_t i = 0; i < N; ++i) out[i] = table[i].metric;
  return out;
}

}  // namespace

CollectResult CpuMetrics() {
  static const auto series_names = MetricNames(kSeries);
  static const auto count_names = MetricNames(kSoftIrqCounts);
  MetricList out;
  if (!sys::CpuPrepared()) return out;

  // Names (and totals, for the log) under the history's read lock; the
  // percentages below lock for themselves.
  std::vector<std::pair<std::string, uint64_t>> cpus;
  sys::ProcStatHistory().ForEachComparableCpu(
      [&cpus](const std::string& name, uint64_t total) { cpus.emplace_back(name, total); });

  out.reserve(std::size(kSeries) * cpus.size() + std::size(kSoftIrqCounts));
  double counts[std::size(kSoftIrqCounts)] = {};
  for (const auto& [name, total] : cpus) {
    double values[std::size(kSeries)];
    bool has_nan = false;
    for (std::size_t i = 0; i < std::size(kSeries); ++i) {
      values[i] = kSeries[i].percent(name);
      has_nan = has_nan || std::isnan(values[i]);
    }
    if (has_nan) {
      corvane::log::ERRORF("[funcs][CpuMetrics] Value nan exist. cpu: %s, total: %d \n", name, total);
      continue;
    }
    if (name != "cpu") {
      for (std::size_t k = 0; k < std::size(kSoftIrqCounts); ++k) {
        if (values[kSoftIrqIndex] >= kSoftIrqCounts[k].threshold) counts[k] += 1;
      }
    }
    const std::vector<std::string> label{name};
    const std::vector<std::string> tags{"cpu=" + name};
    for (std::size_t i = 0; i < std::size(kSeries); ++i) {
      agent::stats::SetGauge(kSeries[i].gauge, label, values[i]);
      out.push_back(GaugeValue(series_names[i], values[i], tags));
    }
  }
  const std::vector<std::string> host_label{"cpu"};
  for (std::size_t k = 0; k < std::size(kSoftIrqCounts); ++k) {
    agent::stats::SetGauge(kSoftIrqCounts[k].gauge, host_label, counts[k]);
    out.push_back(GaugeValue(count_names[k], counts[k]));
  }
  return out;
}

}  // namespace agent::funcs
