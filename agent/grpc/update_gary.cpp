// UpdateGary: the same values to the gray tier on a one-off connection.
#include <grpcpp/grpcpp.h>

#include <chrono>

#include "agent/config/config.h"
#include "agent/config/config_check.h"
#include "agent/grpc/dial.h"
#include "agent/grpc/server_addr.h"
#include "agent/grpc/transfer.h"
#include "agent/grpc/transfer_request.h"
#include "agent/grpc/wire_text.h"
#include "corvane/log/log.h"
#include "skywatch3.grpc.pb.h"

namespace agent::grpc {

namespace log = corvane::log;

common::Status UpdateGary(const model::MetricList& values) {
  const auto cfg = config::Config();
  const auto picked = NameServiceAddr("transfergray", "[grpc][UpdateGary] get transfer addr from zk failed:");
  if (!picked) return common::Status::Error("get UpdateGary addr from zk failed");
  const std::string& addr = *picked;
  // The channel belongs to this call alone and is released on return, whichever way the call ends.
  auto channel = DialOneOff(addr, Tier::kTransfer);
  if (!channel) {
    log::ERRORF("[grpc][UpdateGary] connection to transfer %s failed: %s", addr, channel.error());
    return common::Status::Error(channel.error());
  }

  skywatch3::TransferRequest req;
  fillTransferRequest(&req, cfg->ip, values);
  if (log::Enabled(log::kInfo)) {
    log::INFOF("[grpc][UpdateGary] request to transfer: %s,body: %s", addr, transferRequestText(req));
  }
  // Set only after the request has been logged, so req holds no token while its text is built.
  req.set_token(cfg->transfer.token);

  ::grpc::ClientContext ctx;
  // The deadline is a point in time fixed here, so the address lookup, the dial and the logging
  // before it take nothing from the call's own timeout.
  ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(config::TransferTimeout(*cfg)));
  skywatch3::TransferResponse resp;
  // The stub is a temporary that lives to the end of this statement, which is long enough because
  // the call blocks until the answer or the deadline. resp is read only once the status is ok.
  const auto status = skywatch3::Transfer::NewStub(*channel)->Update(&ctx, req, &resp);
  if (!status.ok()) {
    const std::string err = statusText(status);
    log::ERRORF("[grpc][UpdateGary] sender to transfer: %s failed: %s", addr, err);
    return common::Status::Error(err);
  }
  if (log::Enabled(log::kInfo)) {
    log::INFOF("[grpc][UpdateGary] response from transfer: %s,body: %s", addr, transferResponseJson(resp));
  }
  return {};
}

}  // namespace agent::grpc
