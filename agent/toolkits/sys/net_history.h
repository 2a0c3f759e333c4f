// The last two readings of every network interface, sampled from
// /proc/net/dev every interval.net seconds.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "agent/toolkits/sys/by_name.h"
#include "agent/toolkits/sys/net_dev.h"
#include "common/base/result.h"
#include "common/base/sample_history.h"

namespace agent::toolkits::sys {

// The newest reading of every interface, and the one before it of every
// interface read more than once.
using NetIfHistory = common::SampleHistory<ByName<NetIf>, const std::vector<NetIf>&>;

// The process-wide history fed by UpdateIfStats (process_histories.cpp).
NetIfHistory& NetHistory();
// Reads the interfaces of collector.ifaceprefix into the process-wide history.
common::Status UpdateIfStats();
// `accessor` over the interface's pair in the process-wide history; 0 when it
// has no entry or no older reading.
int64_t NetDelta(std::string_view iface, NetAccessor accessor);

// The rule the process-wide history is built with: every interface read
// shifts; interfaces not read keep their entries.
NetIfHistory::Pair NetShift(const NetIfHistory::Pair& current, const std::vector<NetIf>& readings);

}  // namespace agent::toolkits::sys
