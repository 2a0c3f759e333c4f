/*
 * Builds two gauges from live state each time it is called: whether the ZooKeeper session is up,
 * and how many servers the name container lists per tier. The tiers come from the same NameTable
 * that the fetch uses, so the gray tier has a sample only while transfer.gray is set.
 */
#include "agent/ns/ns_families.h"

#include <prometheus/metric_family.h>

#include <string>

#include "agent/config/config.h"
#include "agent/ns/name_service.h"
#include "agent/stats/family_builder.h"
#include "corvane/nameservice/name_container.h"
#include "corvane/zookeeper/zk_conn.h"

namespace agent::ns {
namespace {

// The tier label of a short name, as the delivery families name tiers.
std::string TierOf(const std::string& short_name) {
  if (short_name == "transferns") return "normal";
  if (short_name == "transfergray") return "gray";
  // NameTable yields three names at most, so what remains here is "heartbeatns".
  return "heartbeat";
}

}  // namespace

std::vector<prometheus::MetricFamily> NameServiceFamilies() {
  using prometheus::MetricType;
  std::vector<prometheus::ClientMetric> known;
  for (const auto& [short_name, path] : NameTable()) {
    const auto servers = corvane::nameservice::nameContainer().GetNameBatch(short_name);
    // A tier without a server list reports 0 instead of dropping out of the family.
    const double n = servers ? static_cast<double>(servers->size()) : 0;
    known.push_back(stats::Sample(MetricType::Gauge, n, {{"tier", TierOf(short_name)}}));
  }
  const bool connected = corvane::zookeeper::PooledSessionConnected(ZkTarget());
  return {
      stats::Family("skywatch3_agent_zookeeper_connected",
                    "1 while the agent's ZooKeeper session is established, else 0.", MetricType::Gauge,
                    {stats::Sample(MetricType::Gauge, connected ? 1 : 0)}),
      stats::Family("skywatch3_agent_known_servers",
                    "Servers of the tier the name service lists now (transfer.addr, when set, is not counted).",
                    MetricType::Gauge, std::move(known)),
  };
}

}  // namespace agent::ns
