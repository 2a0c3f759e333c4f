// The processes leading in CPU share, as a one-shot batch run of the process
// viewer lists them, read from /proc.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "agent/toolkits/sys/proc_list.h"
#include "common/base/result.h"

namespace agent::toolkits::sys {

struct TopUsage {
  uint32_t Pid = 0;
  std::string Process;  // full command name
  std::string User;
  double Cpu = 0;   // percent of one CPU since the previous reading
  double Mem = 0;   // resident share of MemTotal, one decimal
  double File = 0;  // descriptor entries plus "." and ".."
};

// Ranks the processes of `now` by the CPU time each used since `before` (a
// process absent from `before`, or whose id was reused, counts all its CPU
// time), over `seconds` of wall time; at most `n` entries, ties in id order.
// A process that ended before its descriptors were counted is dropped and
// still counts; one whose descriptors cannot be listed reports 0 open files.
std::vector<TopUsage> RankTop(const ProcList& before, const ProcList& now, double seconds, std::size_t n);

// The five leading processes since the previous call; the first call measures
// over 0.2 s. Fails when /proc cannot be read.
common::Result<std::vector<TopUsage>> Top();

// `v` rounded to one decimal as "%.1f" prints it.
double OneDecimal(double v);

}  // namespace agent::toolkits::sys
