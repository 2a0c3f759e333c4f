// The kernel release recorded at start-up (uname), read by the disk I/O parser
// to know the layout of /proc/diskstats.
#pragma once

#include <string>

namespace agent::cgroup {

// Empty until SetCGroupSwitch recorded it (or when uname failed).
std::string ReleaseVersion();
void SetReleaseVersion(std::string release);

}  // namespace agent::cgroup
