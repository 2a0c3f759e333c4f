// Disk I/O: the once-a-second sampler that keeps the last two readings of every
// block device, and the collector that turns each pair into rates.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "agent/funcs/metric_value.h"
#include "agent/toolkits/sys/disk_stats.h"
#include "common/base/result.h"

namespace agent::funcs {

using DiskStats = agent::toolkits::sys::DiskStats;
using DiskStatsPtr = std::shared_ptr<const DiskStats>;
// Slot 0 the newer reading, slot 1 the older (null until read twice).
using DiskStatsPair = std::array<DiskStatsPtr, 2>;
using DiskStatsMap = std::map<std::string, DiskStatsPair, std::less<>>;

// Reads /proc/diskstats and records the reading in the history.
common::Status UpdateDiskStats();
// Records one reading (the part of UpdateDiskStats after the read).
void PushDiskStats(const std::vector<DiskStats>& readings);
// A copy of the history, taken under its lock.
DiskStatsMap GetDiskStats();
// Empties the history (tests).
void ResetDiskStats();

// Accessors over a pair (newer, older): counter differences, 0 when a counter
// went backwards (device re-created), so a reset never reads as ~2^64.
using IOAccessor = uint64_t (*)(const DiskStats& newer, const DiskStats& older);
uint64_t IOReadSectors(const DiskStats& newer, const DiskStats& older);
uint64_t IOWriteSectors(const DiskStats& newer, const DiskStats& older);
uint64_t IOReadRequests(const DiskStats& newer, const DiskStats& older);
uint64_t IOWriteRequests(const DiskStats& newer, const DiskStats& older);
uint64_t IOReadMerged(const DiskStats& newer, const DiskStats& older);
uint64_t IOWriteMerged(const DiskStats& newer, const DiskStats& older);
uint64_t IOMsecTotal(const DiskStats& newer, const DiskStats& older);
// Average milliseconds per completed request over the pair; 0 when none completed.
uint64_t IOAwait(const DiskStats& newer, const DiskStats& older);
// Milliseconds between the two readings (0 when the clock went backwards).
uint64_t TS(const DiskStats& newer, const DiskStats& older);

// `accessor` over the device's pair; 0 when the device has no entry or no
// older reading. Takes the history's read lock.
uint64_t IODelta(std::string_view device, IOAccessor accessor);

// Rates per device admitted by collector.diskstats.deviceName; absent when no
// device has two readings a whole second apart.
CollectResult IOStatsMetrics();

}  // namespace agent::funcs
