// Block-device counters from /proc/diskstats, whose line layout depends on the
// running kernel's release, and their differences over two readings.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/base/clock.h"
#include "common/base/result.h"

namespace agent::toolkits::sys {

struct DiskStats {
  int Major = 0;
  int Minor = 0;
  std::string Device;
  uint64_t ReadRequests = 0;
  uint64_t ReadMerged = 0;
  uint64_t ReadSectors = 0;
  uint64_t MsecRead = 0;
  uint64_t WriteRequests = 0;
  uint64_t WriteMerged = 0;
  uint64_t WriteSectors = 0;
  uint64_t MsecWrite = 0;
  uint64_t IosInProgress = 0;
  uint64_t MsecTotal = 0;
  uint64_t MsecWeightedTotal = 0;
  common::SysTime TS{};  // when the file was read, the same for every device of a reading
};

// Number of fields of a /proc/diskstats line under kernel `release` (14, 18 or
// 20), or 0 when the release text has no numeric major.minor.
int DiskStatsFieldsForRelease(std::string_view release);
// Whether a line of `fields` fields has the layout of the running kernel
// (agent::cgroup::ReleaseVersion()); a mismatch is logged.
bool CheckKernelRelease(int fields);

// One reading of /proc/diskstats under the host root, stamped with the clock.
common::Result<std::vector<DiskStats>> ListDiskStats();
// Parses `text` as read under kernel `release`; `out` is replaced by the
// devices that have completed reads, in file order. A bad number is an error.
common::Status ParseDiskStats(std::string_view text, std::string_view release, common::SysTime ts,
                              std::vector<DiskStats>& out);
// ListDiskStats into caller-owned buffers (reused by the once-a-second sampler).
common::Status ReadDiskStats(std::string& file_buf, std::vector<DiskStats>& out);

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

}  // namespace agent::toolkits::sys
