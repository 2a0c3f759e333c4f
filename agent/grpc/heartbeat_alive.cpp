/*
 * Sends one alive call to the heartbeat tier and turns the reply into plain fields, so callers
 * need no protobuf types. The connection from TakeHbsConn is held for the whole function, and its
 * lease gives it back on every return. Failing to get a connection and failing the call both end
 * in an error result, with no second attempt.
 */
#include "agent/grpc/heartbeat_alive.h"

#include <grpcpp/grpcpp.h>

#include <chrono>

#include "agent/config/config.h"
#include "agent/config/config_check.h"
#include "agent/grpc/hbs_conn.h"
#include "agent/grpc/session_id.h"
#include "agent/grpc/wire_text.h"
#include "common/base/clock.h"
#include "corvane/log/log.h"
#include "skywatch3.grpc.pb.h"

namespace agent::grpc {

namespace log = corvane::log;

common::Result<HeartbeatAliveReply> MineHeartbeatAlive(int64_t count) {
  auto conn = TakeHbsConn("MineHeartbeatAlive");
  if (!conn) return common::Status::Error(conn.error());
  // This and channel refer into conn, which must therefore stay alive and unmoved until the call
  // and the log lines are done.
  const std::string& addr = conn->addr;
  const auto& channel = conn->channel;
  const auto cfg = config::Config();

  skywatch3::HeartbeatAliveRequest req;
  req.set_ip(cfg->ip);
  req.set_sessionid(NewSessionId());
  req.set_timestamp(common::UnixSeconds());
  req.set_count(count);
  // The check keeps the JSON text from being built when debug logging is off.
  if (log::Enabled(log::kDebug)) {
    log::DEBUGF("[grpc][MineHeartbeatAlive] request to hbs %s,body: %s", addr, heartbeatRequestJson(req));
  }

  ::grpc::ClientContext ctx;
  // gRPC sets no deadline by itself; without this one a silent server could block the caller for
  // ever.
  ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(config::HeartbeatTimeout(*cfg)));
  skywatch3::HeartbeatAliveResponse resp;
  const auto status = skywatch3::HeartBeater::NewStub(channel)->HeartbeatAlive(&ctx, req, &resp);
  if (!status.ok()) {
    const std::string err = statusText(status);
    log::ERRORF("[grpc][MineHeartbeatAlive]get response from hbs %s failed: %s", addr, err);
    return common::Status::Error(err);
  }
  if (log::Enabled(log::kInfo)) {
    log::INFOF("[grpc][MineHeartbeatAlive] response from hbs %s,body: %s", addr, heartbeatResponseJson(resp));
  }
  return HeartbeatAliveReply{resp.ip(), resp.count(), resp.timestamp()};
}

}  // namespace agent::grpc
