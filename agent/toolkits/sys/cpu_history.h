// The two-sample /proc/stat history from which CPU percentages are computed,
// sampled once a second. While a CPU's counters stand still, it keeps the pair
// of its last moving interval, so its percentages repeat instead of dividing
// zero by zero; the other CPUs shift.
#pragma once

#include <string_view>

#include "agent/toolkits/sys/cpu_stat.h"
#include "common/base/sample_history.h"

namespace agent::toolkits::sys {

using ProcStatPair = common::SamplePair<ProcStat>;

class CpuStatHistory : public common::SampleHistory<ProcStat, ProcStat> {
 public:
  CpuStatHistory();
};

// Which counter a percentage is taken of; Busy is Total minus Idle.
enum class CpuField { Busy, Idle, Iowait, Irq, SoftIrq, User, Nice, System, Steal, Guest };

// Percentage of `field` over the interval from `older` to `newer`; NaN when
// the interval's total is zero.
double CpuPercent(const CpuUsage& newer, const CpuUsage& older, CpuField field);
// The same for CPU line `name` of a snapshot; NaN when either reading lacks it.
double CpuPercent(const ProcStatPair& stats, std::string_view name, CpuField field);

// The process-wide history fed by UpdateCpuStat (process_histories.cpp).
CpuStatHistory& ProcStatHistory();

// Takes one sample into the process-wide history; a read failure leaves it
// unchanged and is returned.
common::Status UpdateCpuStat();
ProcStatPair GetProcStats();
bool CpuPrepared();

// One field of one line over the process-wide history's last interval.
double cpuUsage(std::string_view name);
double cpuIdleUsage(std::string_view name);
double cpuIowait(std::string_view name);
double cpuIrq(std::string_view name);
double cpuSoftIrq(std::string_view name);
double cpuUser(std::string_view name);
double cpuNice(std::string_view name);
double cpuSystem(std::string_view name);
double cpuSteal(std::string_view name);
double cpuGuest(std::string_view name);

}  // namespace agent::toolkits::sys
