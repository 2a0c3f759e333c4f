// Network interfaces: the sampler that keeps the last two readings of every
// interface, and the collector that turns each pair into rates.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "agent/funcs/metric_value.h"
#include "agent/toolkits/sys/net_dev.h"
#include "common/base/result.h"

namespace agent::funcs {

using NetIf = agent::toolkits::sys::NetIf;
using NetIfPtr = std::shared_ptr<const NetIf>;
// Slot 0 the newer reading, slot 1 the older (null after the first reading).
using NetIfPair = std::array<NetIfPtr, 2>;
using NetIfMap = std::map<std::string, NetIfPair, std::less<>>;

// Reads the interfaces of collector.ifaceprefix and shifts them into the
// history; interfaces not read keep their entries.
common::Status UpdateIfStats();
// Records one reading (the part of UpdateIfStats after the read).
void PushIfStats(const std::vector<NetIf>& readings);
// A copy of the history, taken under its lock.
NetIfMap GetIfStats();
// Empties the history (tests).
void ResetIfStats();

// Accessors over a pair (newer, older), each newer − older; negative after a
// counter reset.
using NetAccessor = int64_t (*)(const NetIf& newer, const NetIf& older);
int64_t NetInBytes(const NetIf& newer, const NetIf& older);
int64_t NetOutBytes(const NetIf& newer, const NetIf& older);
int64_t NetInPackages(const NetIf& newer, const NetIf& older);
int64_t NetOutPackages(const NetIf& newer, const NetIf& older);
int64_t NetInDropped(const NetIf& newer, const NetIf& older);
int64_t NetOutDropped(const NetIf& newer, const NetIf& older);
int64_t NetInErrors(const NetIf& newer, const NetIf& older);
int64_t NetOutErrors(const NetIf& newer, const NetIf& older);
// Whole seconds between the readings (truncated).
int64_t NetTS(const NetIf& newer, const NetIf& older);

// `accessor` over the interface's pair; 0 when it has no entry or no older
// reading. Takes the history's read lock.
int64_t NetDelta(std::string_view iface, NetAccessor accessor);

// Rates per interface with two readings; absent when there is none.
CollectResult NetMetrics();

}  // namespace agent::funcs
