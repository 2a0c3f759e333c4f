// Mounted file systems (/proc/mounts) filtered by the configured lists, and the
// space and inode figures of one mount point (statfs).
#pragma once

#include <sys/statfs.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "agent/config/config.h"
#include "common/base/result.h"

namespace agent::toolkits::sys {

struct MountEntry {
  std::string device;
  std::string mount_point;
  std::string read_only;  // "1" or "0"
  std::string fs_type;
};

// The mounts of the host (through the host root) kept by the current
// configuration's collector.filesys lists.
common::Result<std::vector<MountEntry>> ListMountPoint();
// The same over the text of a mounts file. Devices under /dev are listed once,
// with the shortest of their mount points and the flag of their first line.
std::vector<MountEntry> ParseMountPoints(std::string_view text, const agent::config::FileSysFilter& filter);

struct DeviceUsage {
  std::string MountDevice;
  std::string MountPoint;
  uint64_t BlocksAll = 0;
  uint64_t BlocksUsed = 0;
  uint64_t BlocksFree = 0;
  double BlocksUsedPercent = 0;
  double BlocksFreePercent = 0;
  uint64_t InodesAll = 0;
  uint64_t InodesUsed = 0;
  uint64_t InodesFree = 0;
  double InodesUsedPercent = 0;
  double InodesFreePercent = 0;
  double ReadOnly = 0;
};

// Space and inodes of `mount_point` (under the host root). Unless `fs_type`
// is a local or kernel file system, whose statfs answers from memory, the
// statfs runs off the caller's thread with a time limit; see IsStuckMount.
common::Result<DeviceUsage> BuildDeviceUsage(const std::string& mount_device, const std::string& mount_point,
                                             const std::string& read_only, const std::string& fs_type = "");
// True for file system types whose statfs cannot hang on a remote peer.
bool IsLocalFileSystem(std::string_view fs_type);
// The figures from statistics already read.
DeviceUsage DeviceUsageFromStatfs(const std::string& mount_device, const std::string& mount_point,
                                  const std::string& read_only, const struct statfs& st);

// Seam for the statfs call; nullptr restores the system call.
using StatfsFn = int (*)(const char* path, struct statfs* buf);
void SetStatfs(StatfsFn fn);
// How long a row waits for one statfs (5 s unless a test shortens it).
void SetStatfsTimeLimit(std::chrono::milliseconds limit);
// True for the error of a mount whose statfs did not answer in time, or still
// has not: it was warned about once and is skipped without further lines.
bool IsStuckMount(const std::string& error);

}  // namespace agent::toolkits::sys
