// /proc/stat readings and the two-sample history from which CPU percentages
// are computed. The sampler writes the history once a second; collectors and
// the debugging route read it.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "common/base/result.h"

namespace agent::toolkits::sys {

// Counters of one "cpu" line, in kernel ticks. Total is the sum of every
// numeric field of the line, including those past Guest.
struct CpuUsage {
  uint64_t User = 0;
  uint64_t Nice = 0;
  uint64_t System = 0;
  uint64_t Idle = 0;
  uint64_t Iowait = 0;
  uint64_t Irq = 0;
  uint64_t SoftIrq = 0;
  uint64_t Steal = 0;
  uint64_t Guest = 0;
  uint64_t Total = 0;
};

using CpuUsagePtr = std::shared_ptr<const CpuUsage>;

struct ProcStat {
  // Keyed by the line's first word: "cpu", "cpu0", ...
  std::map<std::string, CpuUsagePtr, std::less<>> Cpus;
  uint64_t Ctxt = 0;
  uint64_t Processes = 0;
  uint64_t ProcsRunning = 0;
  uint64_t ProcsBlocked = 0;
};

using ProcStatPtr = std::shared_ptr<ProcStat>;

// Parses the text of /proc/stat. Non-numeric CPU counters are logged and left
// out of their counter and of Total.
ProcStat ParseProcStat(std::string_view text);
// Reads and parses /proc/stat under the host root.
common::Result<ProcStat> CurrentProcStat();

// Which counter a percentage is taken of; Busy is Total minus Idle.
enum class CpuField { Busy, Idle, Iowait, Irq, SoftIrq, User, Nice, System, Steal, Guest };

// The newest two samples, slot 0 newest. Readers and the writer are ordered by
// one reader-writer lock; no method calls another while holding it.
class CpuStatHistory {
 public:
  // Carries over unchanged CPUs, then shifts `sample` into slot 0.
  void Push(ProcStat sample);
  // True once slot 1 is filled.
  bool Prepared() const;
  // Copies of both slots, newest first; an empty slot is null.
  std::array<std::shared_ptr<const ProcStat>, 2> Snapshot() const;
  // Percentage of `field` over the last interval for CPU line `name`. NaN when
  // either sample lacks the line or the interval's total is zero.
  double Percent(std::string_view name, CpuField field) const;
  // Calls fn(name, newest Total) for each CPU line of slot 0 that slot 1 also
  // has; a line absent from slot 1 (brought online since) has no interval yet.
  void ForEachComparableCpu(const std::function<void(const std::string&, uint64_t)>& fn) const;
  void Clear();

 private:
  mutable std::shared_mutex mu_;
  std::array<ProcStatPtr, 2> slots_;
};

// The process-wide history fed by UpdateCpuStat.
CpuStatHistory& ProcStatHistory();

// Takes one sample into the process-wide history; a read failure leaves it
// unchanged and is returned.
common::Status UpdateCpuStat();
std::array<std::shared_ptr<const ProcStat>, 2> GetProcStats();
bool CpuPrepared();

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
