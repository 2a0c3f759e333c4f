// One walk of /proc giving, per process, the facts the watched-process and
// top-process collectors need, with the line a process-list user would see.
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
  uint32_t Uid = 0;      // effective
  std::string User;      // name as the list prints it: numeric when unnamed, cut to 7 + "+" past 8
  double MemPercent = 0; // resident share of MemTotal in per-mille, truncated, over 10 (the list's %MEM)
  uint64_t RssKiB = 0;   // VmRSS; 0 for kernel threads
  uint64_t VszKiB = 0;
  uint64_t CpuTicks = 0;   // utime + stime
  uint64_t StartTicks = 0; // since boot
  std::string Name;        // the status file's Name (full command name)
  std::string Command;     // arguments joined by blanks, or "[Name]" when there are none; see PrintableText
  bool HasArgs = false;    // the command line was not empty
  std::string Line;        // USER PID %CPU %MEM VSZ RSS TTY STAT START TIME COMMAND, at most 128 KiB
};

struct ProcList {
  std::vector<ProcEntry> procs;  // in /proc order (ascending ids)
  uint64_t MemTotalKiB = 0;
  int64_t BootTime = 0;      // Unix seconds (btime)
  int64_t ReadAt = 0;        // Unix seconds when the walk began
  std::chrono::steady_clock::time_point TakenAt;  // when the walk began, for intervals between walks
  std::size_t skipped = 0;   // processes whose files could not be read (ended mid-walk, unreadable)
};

// Walks /proc once. Fails only when /proc itself, /proc/meminfo or /proc/stat
// cannot be read; a process that cannot be read is left out and counted.
common::Result<ProcList> ReadProcessList();

// A lighter walk reading only each process's stat file: ids, CPU and start
// ticks, sizes. RssKiB (and MemPercent) come from the stat file's page count,
// which newer kernels keep only approximately; User, Name, Command and Line
// stay empty. CompleteEntry makes the ones that are reported exact.
common::Result<ProcList> ReadProcessStats();

// Fills User, Name and the exact RssKiB (VmRSS) of an entry of the lighter
// walk from its status file; false when the process has ended or its file
// cannot be read.
bool CompleteEntry(ProcEntry& e, std::unordered_map<uint32_t, std::string>& user_names);

// Text with every byte that is not part of valid UTF-8, and every control
// character, replaced by "?" (what the list prints for them).
std::string PrintableText(std::string_view raw);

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

// Ids of the processes whose command line (arguments joined by blanks)
// contains `needle`, except `exclude`; ascending.
std::vector<int32_t> FindPidsByCmdline(std::string_view needle, int32_t exclude);

// Ids in `list` whose command line contains `needle`, except `exclude`;
// ascending. For a needle of printable ASCII the same ids as FindPidsByCmdline
// on the same processes.
std::vector<int32_t> FindPidsInList(const ProcList& list, std::string_view needle, int32_t exclude);

// Kernel clock ticks per second.
int64_t TicksPerSecond();

}  // namespace agent::toolkits::sys
