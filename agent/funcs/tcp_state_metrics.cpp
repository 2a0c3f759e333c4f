/*
 * Reads the socket state summary once and publishes three of its counts, both as gauges and as
 * metrics.
 */
#include "agent/funcs/tcp_state_metrics.h"

#include "agent/stats/gauges.h"
#include "agent/toolkits/sys/sockets.h"
#include "corvane/log/log.h"

namespace agent::funcs {

namespace sys = agent::toolkits::sys;
using agent::stats::GaugeId;
using agent::stats::SetGauge;

CollectResult SocketStatSummaryMetrics() {
  auto states = sys::SocketStatSummary();
  if (!states) {
    corvane::log::ERROR("[funcs][SocketStatSummaryMetrics] get ss info failed:", states.error());
    return std::nullopt;
  }
  auto& m = *states;
  // One gauge family holds all three, told apart by the state name as label; the metrics below use
  // separate names instead, so a further state needs an entry in both places.
  for (const char* s : {"ESTAB", "TIME-WAIT", "CLOSE-WAIT"}) SetGauge(GaugeId::TcpConnectionCount, {s}, m[s]);
  return MetricList{GaugeValue("sys.host.tcp.establish.count", m["ESTAB"]),
                    GaugeValue("sys.host.tcp.timewait.count", m["TIME-WAIT"]),
                    GaugeValue("sys.host.tcp.closewait.count", m["CLOSE-WAIT"])};
}

}  // namespace agent::funcs
