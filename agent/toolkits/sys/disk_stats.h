// Block-device counters from /proc/diskstats, whose line layout depends on the
// running kernel's release.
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

}  // namespace agent::toolkits::sys
