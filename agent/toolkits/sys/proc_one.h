// One process's figures: open files, age, CPU ticks, resident bytes.
#pragma once

#include <cstdint>
#include <optional>

#include "agent/toolkits/sys/proc_list.h"
#include "common/base/result.h"

namespace agent::toolkits::sys {

// Entries of /proc/<pid>/fd plus "." and "..", as a directory listing that
// includes them counts; an error when the directory cannot be listed.
common::Result<int64_t> OpenFileCount(int32_t pid);

// The open-file figure the collectors report: OpenFileCount, or 0 while the
// process is still there but its descriptor directory cannot be listed (an
// agent without root may not list another user's descriptors); empty once
// the process has ended.
std::optional<int64_t> ReportedOpenFiles(int32_t pid);

// Seconds from the process's start (boot time + start ticks) to `now`, in
// whole seconds as a start-time listing prints them.
int64_t ProcessAge(const ProcList& list, const ProcEntry& e, int64_t now);

// utime + stime of one process, in ticks.
common::Result<uint64_t> ProcessCpuTicks(int32_t pid);

// Resident bytes of one process (VmRSS).
common::Result<uint64_t> ProcessRssBytes(int32_t pid);

}  // namespace agent::toolkits::sys
