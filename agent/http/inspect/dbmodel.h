// JSON copies of the two collector histories shown by the history route.
#pragma once

#include <string>

namespace agent::http {

// The two newest /proc/stat readings, newest first; an empty slot is null.
std::string ProcStatJson();
// Per device, its two newest /proc/diskstats readings, newest first.
std::string DiskStatsJson();

}  // namespace agent::http
