/*
 * Publishes the two retry counters, loading each once so that its gauge and its returned value
 * agree even if a send retries meanwhile; both are reported at 0 too.
 */
#include "agent/funcs/agent_retry_metrics.h"

#include "agent/stats/counters.h"
#include "agent/stats/gauges.h"

namespace agent::funcs {

using agent::stats::GaugeId;
using agent::stats::SetGauge;

CollectResult AgentRetry() {
  const auto retry = static_cast<double>(agent::stats::TransferRetryNum.load());
  const auto gray = static_cast<double>(agent::stats::TransferGrayRetryNum.load());
  SetGauge(GaugeId::AgentRetry, {}, retry);
  SetGauge(GaugeId::AgentRetryGray, {}, gray);
  return MetricList{GaugeValue("sys.host.agent.retry", retry), GaugeValue("sys.host.agent.gray.retry", gray)};
}

}  // namespace agent::funcs
