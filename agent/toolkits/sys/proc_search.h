// Processes found by their command line.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "agent/toolkits/sys/proc_list.h"
#include "common/base/result.h"

namespace agent::toolkits::sys {

// Ids of the processes whose command line (arguments joined by blanks)
// contains `needle`, except `exclude`; ascending.
std::vector<int32_t> FindPidsByCmdline(std::string_view needle, int32_t exclude);

// Ids in `list` whose command line contains `needle`, except `exclude`;
// ascending. For a needle of printable ASCII the same ids as FindPidsByCmdline
// on the same processes.
std::vector<int32_t> FindPidsInList(const ProcList& list, std::string_view needle, int32_t exclude);

}  // namespace agent::toolkits::sys
