// Interface counters from /proc/net/dev and link speeds from
// /sys/class/net/<iface>/speed, and their differences over two readings.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/base/clock.h"
#include "common/base/result.h"

namespace agent::toolkits::sys {

struct NetIf {
  std::string Iface;
  int64_t InBytes = 0;
  int64_t InPackages = 0;
  int64_t InErrors = 0;
  int64_t InDropped = 0;
  int64_t InFifoErrs = 0;
  int64_t InFrameErrs = 0;
  int64_t InCompressed = 0;
  int64_t InMulticast = 0;
  int64_t OutBytes = 0;
  int64_t OutPackages = 0;
  int64_t OutErrors = 0;
  int64_t OutDropped = 0;
  int64_t OutFifoErrs = 0;
  int64_t OutCollisions = 0;
  int64_t OutCarrierErrs = 0;
  int64_t OutCompressed = 0;
  int64_t TotalBytes = 0;
  int64_t TotalPackages = 0;
  int64_t TotalErrors = 0;
  int64_t TotalDropped = 0;
  // Cumulative bits as a percentage of one second of link capacity; 0 when the
  // speed is unknown.
  double InPercent = 0;
  double OutPercent = 0;
  common::SysTime TS{};
};

// Link speed in Mbit/s of `iface` under the host root; 0 when the file cannot
// be read or does not parse (negative values of down links pass as they are).
int64_t LinkSpeed(std::string_view iface);

using SpeedFn = std::function<int64_t(std::string_view iface)>;

// One reading of /proc/net/dev under the host root: interfaces whose name
// begins with one of `prefixes` (any, when empty) and that ever carried a
// packet, in file order, stamped with the clock.
common::Result<std::vector<NetIf>> NetIfs(const std::vector<std::string>& prefixes);
// NetIfs into caller-owned buffers (reused by the sampler).
common::Status ReadNetIfs(const std::vector<std::string>& prefixes, std::string& file_buf, std::vector<NetIf>& out);
// Replaces `out` with the interfaces of the file's text, speeds from `speed`.
void ParseNetDev(std::string_view text, const std::vector<std::string>& prefixes, common::SysTime ts,
                 const SpeedFn& speed, std::vector<NetIf>& out);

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

}  // namespace agent::toolkits::sys
