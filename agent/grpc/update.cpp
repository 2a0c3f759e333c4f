// Update: numeric values to the normal transfer tier over a pooled connection.
#include <grpcpp/grpcpp.h>

#include <chrono>

#include "agent/config/config.h"
#include "agent/config/config_check.h"
#include "agent/grpc/grpc_cache.h"
#include "agent/grpc/server_addr.h"
#include "agent/grpc/transfer.h"
#include "agent/grpc/transfer_request.h"
#include "agent/grpc/wire_text.h"
#include "agent/stats/counters.h"
#include "agent/stats/gauges.h"
#include "corvane/log/log.h"
#include "skywatch3.grpc.pb.h"

namespace agent::grpc {

namespace log = corvane::log;

common::Status Update(const model::MetricList& values, int attempt) {
  if (values.empty()) return {};
  const auto cfg = config::Config();
  auto picked = TransferAddr(cfg->transfer.addr, "[grpc][Update] get transfer addr from zk failed:");
  if (!picked) return common::Status::Error("get transfer addr from zk failed");
  std::string addr = std::move(*picked);

  auto take = GGrpcCache().GetOneConn(addr);
  if (!take) {
    log::ERRORF("[grpc][Update] connect to transfer failed, add:%s, error:%s\n", addr, take.error());
    return common::Status::Error(take.error());
  }
  if (!take->created) addr = take->existing_addr;
  const auto channel = take->conn->C;
  ConnLease lease(std::move(take->conn));
  if (take->created) {
    const int64_t n = ++stats::TransferCreateGrpcConnections;
    stats::SetGauge(stats::GaugeId::TransferConnectionsCreate, {"TransferCreate"}, static_cast<double>(n));
  }

  // Reused per sending thread: a cleared request keeps its value records and
  // string buffers, so building the next batch allocates (almost) nothing.
  thread_local skywatch3::TransferRequest req;
  req.Clear();
  fillTransferRequest(&req, cfg->ip, values);
  req.set_token(cfg->transfer.token);

  ::grpc::ClientContext ctx;
  ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(config::TransferTimeout(*cfg)));
  skywatch3::TransferResponse resp;
  auto stub = skywatch3::Transfer::NewStub(channel);
  if (attempt == 0 && log::Enabled(log::kInfo)) {
    // "[grpc][Update] request to transfer: %s,body: %s", built in place (the
    // body runs to hundreds of kilobytes; the text form has no token field).
    // A blocking call after it: the asynchronous form overlapped the two but
    // kept two polling threads of the library awake for the agent's lifetime.
    std::string line = "[grpc][Update] request to transfer: " + addr + ",body: ";
    appendTransferRequestText(&line, req);
    log::Output(log::kInfo, std::move(line));
  }
  const ::grpc::Status status = stub->Update(&ctx, req, &resp);
  req.clear_token();
  if (!status.ok()) {
    const std::string err = statusText(status);
    log::ERRORF("[grpc][Update] sender to transfer: %s failed: %s", addr, err);
    return common::Status::Error(err);
  }
  stats::TransferSuccessNum += static_cast<int64_t>(values.size());
  stats::TransferCurrentLatency.store(resp.latency());
  stats::RaiseMax(stats::TransferMaxLatency, resp.latency());
  if (log::Enabled(log::kInfo)) {
    log::INFOF("[grpc][Update] response from transfer: %s,body: %s", addr, transferResponseJson(resp));
  }
  return {};
}

}  // namespace agent::grpc
