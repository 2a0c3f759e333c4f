// Facts about the agent's own process for the statistics route.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "agent/stats/self_families.h"

namespace agent::http {

// Resident memory in MiB.
std::optional<int32_t> GetMemUsage();
// Average CPU use since the process started, percent of one CPU, two decimals.
std::optional<double> GetCPUPercent();
// Start time to the second, RFC 3339 in the local zone.
std::optional<std::string> GetCreateTime();
// Threads of the process right now.
std::optional<int64_t> GetTaskNum();
// The standard process figures for the metrics route; a figure that cannot be
// read stays 0.
stats::ProcessSample SelfProcessSample();

}  // namespace agent::http
