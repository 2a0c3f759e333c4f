// The last two readings of every block device, sampled once a second from
// /proc/diskstats.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "agent/toolkits/sys/by_name.h"
#include "agent/toolkits/sys/disk_stats.h"
#include "common/base/result.h"
#include "common/base/sample_history.h"

namespace agent::toolkits::sys {

// The newest reading of every device, and the one before it of every device
// read more than once.
using DiskStatsHistory = common::SampleHistory<ByName<DiskStats>, const std::vector<DiskStats>&>;

// The process-wide history fed by UpdateDiskStats (process_histories.cpp),
// and a snapshot of it.
DiskStatsHistory& DiskHistory();
DiskStatsHistory::Pair GetDiskStats();
// Reads /proc/diskstats into the process-wide history.
common::Status UpdateDiskStats();
// `accessor` over the device's pair in the process-wide history; 0 when the
// device has no entry or no older reading.
uint64_t IODelta(std::string_view device, IOAccessor accessor);

// The rule the process-wide history is built with. A device shifts only when
// its reading is from a later Unix second than its newest one. A reading with
// another number of devices than the history drops the devices it lacks; one
// with the same number keeps them.
DiskStatsHistory::Pair DiskShift(const DiskStatsHistory::Pair& current, const std::vector<DiskStats>& readings);

}  // namespace agent::toolkits::sys
