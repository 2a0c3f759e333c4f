// The agent's own CPU limit: a version-1 cgroup of the cpu controller with a
// small fixed weight, prepared on the host by whoever installs the agent.
#pragma once

#include <string>

#include "common/base/result.h"

namespace agent::cgroup {

// Whether start-up applies the limit (true) or removes the agent's cgroup
// directory (false). Nothing changes it at run time.
extern bool CGroupSwitch;

// Weight written to cpu.shares (the kernel's default is 1024).
inline constexpr const char* kCpuShares = "110";

// The agent's cgroup directory and its cpu.shares path, as found by the last
// successful findCGroupsMountPoint (empty before).
std::string CGroupDirArmCpu();
std::string CGroupDirArmCpuShare();

// Records the kernel release (uname) for the disk I/O parser. Despite its
// name it leaves CGroupSwitch alone.
void SetCGroupSwitch();

// Derives the cgroup directory from the first mount of type "cgroup" in
// /proc/self/mounts (read through the host root): the parent of its mount
// point followed by "/cpu/skywatch3_agent".
common::Status findCGroupsMountPoint();

// After a 2 s pause, writes the weight and moves this process into the
// cgroup. Every failure is logged; the returned status is the same failure.
common::Status StartCGroup();

// Writes `pid` (decimal text) into the directory's tasks file.
common::Status AddTaskArm(const std::string& pid);

// After a 2 s pause, removes the agent's cgroup directory when it exists.
common::Status DeleteCGroupsMountPoint();

}  // namespace agent::cgroup
