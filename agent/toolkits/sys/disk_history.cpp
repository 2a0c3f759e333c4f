/*
 * Keeps the two newest readings of each block device and answers difference queries from them.
 * UpdateDiskStats samples the disk counters and pushes the rows into the shared history, whose
 * step from one pair to the next is DiskShift. GetDiskStats takes a snapshot of that history, and
 * IODelta runs an accessor over one device's pair in it.
 */
#include "agent/toolkits/sys/disk_history.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>

#include "agent/toolkits/sys/read_buffers.h"
#include "corvane/log/log.h"

namespace agent::toolkits::sys {
namespace {

// Floors to the whole second, so readings at 10.2 s and 10.9 s compare as equal.
int64_t UnixSecond(common::SysTime t) { return std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count(); }

}  // namespace

DiskStatsHistory::Pair DiskShift(const DiskStatsHistory::Pair& current, const std::vector<DiskStats>& readings) {
  ByNameShift<DiskStats> next(current);
  // Compared before the loop, against the devices held so far: 3 readings against 4 held devices
  // make a rebuild.
  const bool rebuild = readings.size() != next.size();
  for (const auto& d : readings) {
    next.Take(d.Device, d, [&d](const DiskStats& newest) { return UnixSecond(d.TS) != UnixSecond(newest.TS); });
  }
  if (rebuild) {
    next.Drop([&readings](const std::string& device) {
      return std::none_of(readings.begin(), readings.end(), [&](const DiskStats& d) { return d.Device == device; });
    });
  }
  return std::move(next).Publish();
}

common::Status UpdateDiskStats() {
  static auto* buffers = new ReadBuffers<DiskStats>();
  auto st = buffers->Sample(ReadDiskStats, [](const std::vector<DiskStats>& r) { DiskHistory().Push(r); });
  if (!st) corvane::log::ERROR("[func][UpdateDiskStats] collect disk stats failed:", st.error());
  return st;
}

DiskStatsHistory::Pair GetDiskStats() { return DiskHistory().Snapshot(); }

uint64_t IODelta(std::string_view device, IOAccessor accessor) { return PairedDelta(GetDiskStats(), device, accessor); }

}  // namespace agent::toolkits::sys
