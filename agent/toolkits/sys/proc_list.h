// One walk of /proc giving, per process, the facts the watched-process and
// top-process collectors need, with the line a process-list user would see.
// The lighter walk is in proc_stats_walk.h, the command-line searches in
// proc_search.h, one process's figures in proc_one.h.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/base/result.h"

namespace agent::toolkits::sys {

struct ProcEntry {
  int32_t Pid = 0;
  uint32_t Uid = 0;       // effective
  std::string User;       // name as the list prints it: numeric when unnamed, cut to 7 + "+" past 8
  double MemPercent = 0;  // resident share of MemTotal in per-mille, truncated, over 10 (the list's %MEM)
  uint64_t RssKiB = 0;    // VmRSS; 0 for kernel threads
  uint64_t VszKiB = 0;
  uint64_t CpuTicks = 0;    // utime + stime
  uint64_t StartTicks = 0;  // since boot
  std::string Name;         // the status file's Name (full command name)
  std::string Command;      // arguments joined by blanks, or "[Name]" when there are none; see PrintableText
  bool HasArgs = false;     // the command line was not empty
  std::string Line;         // USER PID %CPU %MEM VSZ RSS TTY STAT START TIME COMMAND, at most 128 KiB
};

struct ProcList {
  std::vector<ProcEntry> procs;  // in /proc order (ascending ids)
  uint64_t MemTotalKiB = 0;
  int64_t BootTime = 0;                           // Unix seconds (btime)
  int64_t ReadAt = 0;                             // Unix seconds when the walk began
  std::chrono::steady_clock::time_point TakenAt;  // when the walk began, for intervals between walks
  std::size_t skipped = 0;  // processes whose files could not be read (ended mid-walk, unreadable)
};

// Walks /proc once. Fails only when /proc itself, /proc/meminfo or /proc/stat
// cannot be read; a process that cannot be read is left out and counted.
common::Result<ProcList> ReadProcessList();

// Text with every byte that is not part of valid UTF-8, and every control
// character, replaced by "?" (what the list prints for them).
std::string PrintableText(std::string_view raw);

// Kernel clock ticks per second.
int64_t TicksPerSecond();

}  // namespace agent::toolkits::sys
