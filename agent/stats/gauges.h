// Gauges of host figures kept up to date by the collectors and exposed by the
// metrics route. The prometheus types stay behind this header.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace prometheus {
class Registry;
}

namespace agent::stats {

struct DirectFamily;

// In the order the exposition table registers them.
enum class GaugeId {
  CpuUsage,
  CpuIowait,
  CpuIrq,
  CpuSoftirq,
  CpuIdle,
  CpuUser,
  CpuNice,
  CpuSystem,
  CpuSteal,
  CpuGuest,
  DiskIoReadRequests,
  DiskIoWriteRequests,
  DiskIoUtil,
  DiskDfFree,
  DiskDfUsed,
  DiskDfFreePercent,
  DiskDfUsedPercent,
  DiskInodesFree,
  DiskInodesUsed,
  DiskInodesFreePercent,
  DiskInodesUsedPercent,
  DiskIoReadBytes,
  DiskIoWriteBytes,
  NetInBytes,
  NetOutBytes,
  NetInPercent,
  NetOutPercent,
  LoadAvg1Min,
  LoadAvg5Min,
  LoadAvg15Min,
  PluginCurrentLatency,
  PluginMaxLatency,
  PluginFailNum,
  PluginLastRunFailed,
  TransferConnectionsCreate,
  HeartbeatConnectionsCreate,
  // Registered on the memory collector's first pass.
  MemoryUsed,
  MemoryFree,
  MemoryUsedPercent,
  MemoryFreePercent,
  // Kept by collectors, never registered.
  CpuSoftirqHigher50,
  CpuSoftirqHigher70,
  CpuSoftirqHigher85,
  CpuSoftirqHigher90,
  OpenFileNumUsed,
  OpenFileUsedPercent,
  OpenFileNumMax,
  KernelLog,
  ProcessCpuUsage,
  ProcessMemoryUsage,
  ProcessOpenFile,
  ProcessEtime,
  ProcessRss,
  ProcessAlive,
  TopProcessCpu,
  TopProcessMemory,
  TopProcessOpenFileNum,
  PortAlive,
  TcpConnectionCount,
  AgentStatus,
  AgentUpdateStatus,
  AgentAddressResolution,
  AgentRetry,
  AgentRetryGray,
  FillDataVolume,
  kCount
};

// Creates every gauge and registers the "at start" ones in table order.
// Idempotent; called by start-up, and implicitly by the first SetGauge.
void InitGauges();

// Sets the member of `id` with the given label values (in the family's label
// order; empty for gauges without labels).
void SetGauge(GaugeId id, const std::vector<std::string>& label_values, double value);

// The value of a member set before, for tests and checks; absent when unset.
// Drops every member of `id` whose label values are not among `keep`: for
// families whose members name processes, which come and go.
void RetainGauges(GaugeId id, const std::vector<std::vector<std::string>>& keep);

std::optional<double> GetGauge(GaugeId id, const std::vector<std::string>& label_values);

// Registers the four memory gauges (once).
void RegisterMemoryGauges();

// The registry that the metrics route exposes.
std::shared_ptr<prometheus::Registry> GaugeRegistry();

// Adds the exposed gauge families, written from the members kept here in
// the order their labels sort, to the families of one exposition.
void AppendExposedGauges(std::vector<DirectFamily>& to);

// Full name ("sys_host_cpu_usage") of a gauge, for tests and logs.
std::string GaugeName(GaugeId id);

}  // namespace agent::stats
