// The lighter walk of /proc: stat files only, completed for the processes reported.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

#include "agent/toolkits/sys/proc_list.h"
#include "common/base/result.h"

namespace agent::toolkits::sys {

// A lighter walk reading only each process's stat file: ids, CPU and start
// ticks, sizes. RssKiB (and MemPercent) come from the stat file's page count,
// which newer kernels keep only approximately; User, Name, Command and Line
// stay empty. CompleteEntry makes the ones that are reported exact.
common::Result<ProcList> ReadProcessStats();

// Fills User, Name and the exact RssKiB (VmRSS) of an entry of the lighter
// walk from its status file; false when the process has ended or its file
// cannot be read.
bool CompleteEntry(ProcEntry& e, std::unordered_map<uint32_t, std::string>& user_names);

}  // namespace agent::toolkits::sys
