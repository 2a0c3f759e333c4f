#include "agent/funcs/agent_addr_metrics.h"

#include <chrono>

#include "agent/config/config.h"
#include "agent/stats/gauges.h"
#include "common/net/http_client.h"

namespace agent::funcs {

using agent::stats::GaugeId;
using agent::stats::SetGauge;

bool CheckAddr(const std::string& address) {
  if (address.empty()) return false;
  // Checked as a download is, so a server trusted only through plugin.ca_file counts as reachable.
  const auto got = common::net::HttpGet(
      address, std::chrono::seconds(5), false, [](const char*, size_t) { return true; },
      config::Config()->plugin.ca_file);
  return got.done;
}

CollectResult AgentAddrResolution() {
  const double v = CheckAddr(config::Config()->plugin.wget) ? 0 : 1;
  SetGauge(GaugeId::AgentAddressResolution, {}, v);
  return MetricList{GaugeValue("sys.host.agent.addr.resolution", v)};
}

}  // namespace agent::funcs
