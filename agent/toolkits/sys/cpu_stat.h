// Readings of /proc/stat.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "agent/toolkits/sys/by_name.h"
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
  ByName<CpuUsage> Cpus;
  uint64_t Ctxt = 0;
  uint64_t Processes = 0;
  uint64_t ProcsRunning = 0;
  uint64_t ProcsBlocked = 0;
};

// Parses the text of /proc/stat. Non-numeric CPU counters are logged and left
// out of their counter and of Total.
ProcStat ParseProcStat(std::string_view text);
// Reads and parses /proc/stat under the host root.
common::Result<ProcStat> CurrentProcStat();

}  // namespace agent::toolkits::sys
