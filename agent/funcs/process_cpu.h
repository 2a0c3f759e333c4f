// CPU shares of single processes: the table the refreshers fill and the
// collectors read, and the measurements behind it.
#pragma once

#include <cstdint>
#include <map>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/base/result.h"

namespace agent::funcs {

// Percent of one CPU by process id; entries are overwritten, never removed.
extern std::unordered_map<int32_t, double> GProcessCPUMap;
extern std::shared_mutex GProcessCPUMapLocker;

void addProcessStat(int32_t pid, double percent);
// Logs at ERROR and fails when the id has not been measured.
common::Result<double> getProcessStat(int32_t pid);

// CPU time the process used over one second of the process clock, in percent
// of one CPU; 0 (logged) when it cannot be read.
double GetPIDCPUPercent(int32_t pid);
// The same for every id over one shared second: first readings of all, one
// pause, second readings of all.
std::map<int32_t, double> GetPIDsCPUPercent(const std::vector<int32_t>& pids);

// Resident memory of the process in MiB.
common::Result<uint64_t> GetMemUsage(int32_t pid);

// Id text of the one process whose command line holds the update agent's
// path, the agent itself excluded: "process not exist" when none,
// "multiple process" when several.
common::Result<std::string> getPid();

// The refreshers: the agent and its update agent; the watched processes.
void UpdateProcessStat();
void UpdateCommonProcessStat();

}  // namespace agent::funcs
