// The collector table: fifteen rows of collector functions, each with its
// period in seconds, built once at start-up.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "agent/funcs/collector.h"

namespace agent::funcs {

struct FuncsAndInterval {
  std::vector<Collector> Fs;
  int64_t Interval = 0;
};

// Collector functions by qualified name ("agent/funcs.CpuMetrics").
using CollectorFns = std::map<std::string, std::function<CollectResult()>, std::less<>>;

// The collectors compiled into the agent. A new collector joins the table with
// one line in mappers.cpp; its row and position are already fixed there.
const CollectorFns& BuiltinCollectors();

// BuiltinCollectors without the ones `disabled` names, by qualified or short
// name ("CpuMetrics"); names that match no collector go to `unknown`.
CollectorFns EnabledCollectors(const std::vector<std::string>& disabled, std::vector<std::string>* unknown);

// The table built by BuildMappers; fixed for the life of the process.
extern std::vector<FuncsAndInterval> Mappers;

// Reads transfer.interval and the interval.* settings once (below 1 -> 60) and
// builds all fifteen rows in their fixed order into Mappers. Each row's Fs
// holds, in the row's calling order, those of its collectors that `available`
// has; a row with none keeps its period but an empty Fs.
const std::vector<FuncsAndInterval>& BuildMappers(const CollectorFns& available = BuiltinCollectors());

}  // namespace agent::funcs
