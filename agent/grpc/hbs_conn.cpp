/*
 * Takes a heartbeat connection and wraps it in a lease, so that destroying the HbsConn calls Close
 * on it.
 */
#include "agent/grpc/hbs_conn.h"

#include "agent/stats/counters.h"
#include "agent/stats/gauges.h"
#include "corvane/log/log.h"

namespace agent::grpc {

common::Result<HbsConn> TakeHbsConn(const std::string& call) {
  auto take = HbsGrpcCache().GetOneHbsConn();
  if (!take) {
    corvane::log::ERRORF("[grpc][%s] connect to hbs failed: %s", call, take.error());
    return common::Status::Error(take.error());
  }
  // The address and channel are read out first, because the next line moves take->conn away and
  // leaves it null.
  HbsConn conn{take->conn->addr, take->conn->C, nullptr};
  conn.lease = std::make_unique<ConnLease>(std::move(take->conn));
  if (take->created) {
    const int64_t n = ++stats::HbsCreateGrpcConnections;
    stats::SetGauge(stats::GaugeId::HeartbeatConnectionsCreate, {"HbsCreate"}, static_cast<double>(n));
  }
  return conn;
}

}  // namespace agent::grpc
