// Number of tasks (processes and their threads) against the kernel's pid
// limit, counted from the /proc/<pid>/task directories (on procfs from their
// link counts, elsewhere, as in fixture trees, by listing them).
#pragma once

#include "common/base/result.h"

namespace agent::toolkits::sys {

struct Process {
  double Count = 0;        // distinct task ids
  double UsedPercent = 0;  // 100 * Count / pid_max
};

// A process that ends while /proc is walked (its task directory is gone) is
// left out; any other listing error fails the reading.
common::Result<Process> ProcessPercentThread();

}  // namespace agent::toolkits::sys
