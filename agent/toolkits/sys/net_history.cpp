/*
 * Each sampling pass reads the interface counters into reused buffers and pushes them into the
 * process-wide history, with NetShift as the rule that makes the next pair from the current one.
 * NetDelta works on a snapshot of that history.
 */
#include "agent/toolkits/sys/net_history.h"

#include <string>
#include <utility>

#include "agent/config/config.h"
#include "agent/toolkits/sys/read_buffers.h"
#include "corvane/log/log.h"

namespace agent::toolkits::sys {

NetIfHistory::Pair NetShift(const NetIfHistory::Pair& current, const std::vector<NetIf>& readings) {
  ByNameShift<NetIf> next(current);
  for (const auto& r : readings) next.Take(r.Iface, r, [](const NetIf&) { return true; });
  return std::move(next).Publish();
}

common::Status UpdateIfStats() {
  // Allocated once and never freed, so no destructor runs at process exit.
  static auto* buffers = new ReadBuffers<NetIf>();
  const auto cfg = agent::config::Config();
  auto read = [&cfg](std::string& file, std::vector<NetIf>& out) {
    return ReadNetIfs(cfg->collector.ifaceprefix, file, out);
  };
  auto st = buffers->Sample(read, [](const std::vector<NetIf>& r) { NetHistory().Push(r); });
  if (!st) corvane::log::ERROR("[funcs][UpdateIfStats] collect iface stats failed:", st.error());
  return st;
}

int64_t NetDelta(std::string_view iface, NetAccessor accessor) {
  return PairedDelta(NetHistory().Snapshot(), iface, accessor);
}

}  // namespace agent::toolkits::sys
