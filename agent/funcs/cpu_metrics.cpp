/*
 * Turns the two newest CPU samples into percentages per CPU, plus counts of CPUs with high softirq
 * load. CpuMetrics takes the sample pair, works out the series of each matched CPU through the
 * `report` callback, which also raises the counts, and adds the counts at the end. The tables
 * drive both the gauges and the returned values, so a new series needs one new row.
 */
#include "agent/funcs/cpu_metrics.h"

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "agent/stats/gauges.h"
#include "agent/toolkits/sys/cpu_history.h"
#include "corvane/log/log.h"

namespace agent::funcs {
namespace {

namespace sys = agent::toolkits::sys;
using agent::stats::GaugeId;

using sys::CpuField;

struct CpuSeries {
  const char* metric;
  CpuField field;
  GaugeId gauge;
};

// In the order the values are reported.
constexpr CpuSeries kSeries[] = {
    {"sys.host.cpu.usage", CpuField::Busy, GaugeId::CpuUsage},
    {"sys.host.cpu.iowait", CpuField::Iowait, GaugeId::CpuIowait},
    {"sys.host.cpu.irq", CpuField::Irq, GaugeId::CpuIrq},
    {"sys.host.cpu.softirq", CpuField::SoftIrq, GaugeId::CpuSoftirq},
    {"sys.host.cpu.idle", CpuField::Idle, GaugeId::CpuIdle},
    {"sys.host.cpu.user", CpuField::User, GaugeId::CpuUser},
    {"sys.host.cpu.nice", CpuField::Nice, GaugeId::CpuNice},
    {"sys.host.cpu.system", CpuField::System, GaugeId::CpuSystem},
    {"sys.host.cpu.steal", CpuField::Steal, GaugeId::CpuSteal},
    {"sys.host.cpu.guest", CpuField::Guest, GaugeId::CpuGuest},
};
// Position of the softirq row in kSeries; it must be changed along with the order of that table,
// or the counts would test another series.
constexpr std::size_t kSoftIrqIndex = 3;

// The thresholds are inclusive and overlap: a CPU at 88 percent is counted under 50, 70 and 85,
// but not under 90.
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
  // One snapshot for the whole pass: every figure of a CPU comes from the same
  // interval, however often the sampler pushes meanwhile.
  const sys::ProcStatPair stats = sys::GetProcStats();
  // Until a second sample exists there is no interval to measure. The list is then empty rather
  // than missing, so the scheduler logs it as empty, not as a failure.
  if (!stats.older) return out;

  // Upper bound: 5 entries with 10 series each and 4 counts make 54 values. Skipped CPUs just
  // leave room unused.
  out.reserve(std::size(kSeries) * stats.newest->Cpus.size() + std::size(kSoftIrqCounts));
  double counts[std::size(kSoftIrqCounts)] = {};
  auto report = [&](const std::string& name, const sys::CpuUsage& newer, const sys::CpuUsage& older) {
    double values[std::size(kSeries)];
    bool has_nan = false;
    for (std::size_t i = 0; i < std::size(kSeries); ++i) {
      values[i] = sys::CpuPercent(newer, older, kSeries[i].field);
      has_nan = has_nan || std::isnan(values[i]);
    }
    // One NaN drops the whole CPU for this pass, before any gauge is set or count raised, so no
    // partial set is published.
    if (has_nan) {
      corvane::log::ERRORF("[funcs][CpuMetrics] Value nan exist. cpu: %s, total: %d \n", name, newer.Total);
      return;
    }
    // "cpu" is the line for all CPUs together; counting it would add one CPU too many.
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
  };
  // Has to run before the loop below, which publishes the totals that `report` gathers.
  sys::ForEachPaired(stats.newest->Cpus, stats.older->Cpus, report);

  const std::vector<std::string> host_label{"cpu"};
  for (std::size_t k = 0; k < std::size(kSoftIrqCounts); ++k) {
    // Counts are published even at 0, so a gauge falls back once the load is gone.
    agent::stats::SetGauge(kSoftIrqCounts[k].gauge, host_label, counts[k]);
    out.push_back(GaugeValue(count_names[k], counts[k]));
  }
  return out;
}

}  // namespace agent::funcs
