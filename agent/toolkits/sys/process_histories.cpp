// The process-wide sample histories, in one object that is never destroyed:
// the sampling task may still push while the process exits.
#include "agent/toolkits/sys/cpu_history.h"
#include "agent/toolkits/sys/disk_history.h"
#include "agent/toolkits/sys/net_history.h"

namespace agent::toolkits::sys {
namespace {

struct ProcessHistories {
  CpuStatHistory cpu;
  DiskStatsHistory disk{DiskShift};
  NetIfHistory net{NetShift};
};

ProcessHistories& Histories() {
  static auto* histories = new ProcessHistories();
  return *histories;
}

}  // namespace

CpuStatHistory& ProcStatHistory() { return Histories().cpu; }
DiskStatsHistory& DiskHistory() { return Histories().disk; }
NetIfHistory& NetHistory() { return Histories().net; }

}  // namespace agent::toolkits::sys
