// StringUpdate: text values to the normal tier on a one-off connection.
#include <grpcpp/grpcpp.h>

#include <chrono>

#include "agent/config/config.h"
#include "agent/config/config_check.h"
#include "agent/grpc/dial.h"
#include "agent/grpc/server_addr.h"
#include "agent/grpc/session_id.h"
#include "agent/grpc/transfer.h"
#include "agent/grpc/wire_text.h"
#include "corvane/log/log.h"
#include "skywatch3.grpc.pb.h"

namespace agent::grpc {

namespace log = corvane::log;

// Sends all values in one request and makes one attempt. A missing server address, a failed dial
// and a failed call each return an error; an empty list is still sent.
common::Status StringUpdate(const std::vector<model::StringMetricValue>& values) {
  // Held to the end, so address, ip, token and timeout come from one configuration even if a
  // reload happens during the send.
  const auto cfg = config::Config();
  const auto picked = TransferAddr(cfg->transfer.addr, "[grpc][StringUpdate] get transfer addr from zk failed:");
  if (!picked) return common::Status::Error("get transfer addr from zk failed");
  const std::string& addr = *picked;
  // This channel is not pooled; it is local to the function and is let go on every return.
  auto channel = DialOneOff(addr, Tier::kTransfer);
  if (!channel) {
    log::ERRORF("[grpc][StringUpdate] connection to transfer %s failed: %s", addr, channel.error());
    return common::Status::Error(channel.error());
  }

  skywatch3::TransferStringRequest req;
  req.set_sessionid(NewSessionId());
  req.set_ip(cfg->ip);
  for (const auto& v : values) {
    auto* m = req.add_metricvalues();
    m->set_metric(v.Metric);
    m->set_endpoint(v.Endpoint);
    m->set_tags(v.Tags);
    m->set_value(v.Value);
    m->set_timestamp(v.Timestamp);
  }
  // Formatting the body walks through all the values, so it is done only when the line will be
  // written.
  if (log::Enabled(log::kInfo)) {
    log::INFOF("[grpc][StringUpdate] request to transfer: %s,body: %s", addr, formatTransferStringRequest(req));
  }
  // Set after the request was logged, so the token is not in the logged body. Keep this order.
  req.set_token(cfg->transfer.token);

  ::grpc::ClientContext ctx;
  ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(config::TransferTimeout(*cfg)));
  skywatch3::TransferStringResponse resp;
  const auto status = skywatch3::Transfer::NewStub(*channel)->StringUpdate(&ctx, req, &resp);
  if (!status.ok()) {
    const std::string err = statusText(status);
    log::ERRORF("[grpc][StringUpdate] sender to transfer: %s failed: %s", addr, err);
    return common::Status::Error(err);
  }
  // The reply's content is only logged; an OK call status alone makes the send a success.
  if (log::Enabled(log::kInfo)) {
    log::INFOF("[grpc][StringUpdate] response from transfer: %s,body: %s", addr, transferResponseJson(resp));
  }
  return {};
}

}  // namespace agent::grpc
