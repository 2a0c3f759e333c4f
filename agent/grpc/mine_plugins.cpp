/*
 * Asks the heartbeat tier for the plugins to run and for the kernel-log rules. Both calls follow
 * the same path: take a leased connection, fill a request from the current configuration, call
 * with the heartbeat timeout, then log and return the answer. The lease inside conn lives to the
 * end of the function, so the connection goes back to its pool after success and failure alike.
 * Neither call retries; an error result carries the reason.
 */
#include "agent/grpc/mine_plugins.h"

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

namespace {

// Turns a number of seconds into an absolute end time counted from now, so it belongs right before
// the call it limits.
void SetDeadline(::grpc::ClientContext* ctx, int64_t seconds) {
  ctx->set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(seconds));
}

}  // namespace

common::Result<PluginsAnswer> MinePlugins() {
  auto conn = TakeHbsConn("MinePlugins");
  if (!conn) return common::Status::Error(conn.error());
  // One snapshot serves the whole call, so the ip and the timeout come from the same configuration
  // even if a reload happens meanwhile.
  const auto cfg = config::Config();
  skywatch3::AgentHeartbeatRequest req;
  req.set_ip(cfg->ip);
  req.set_sessionid(NewSessionId());
  req.set_agentversion(kAgentVersion);
  log::DEBUGF("[grpc][MinePlugins] request to hbs %s, session: %s", conn->addr, req.sessionid());

  ::grpc::ClientContext ctx;
  SetDeadline(&ctx, config::HeartbeatTimeout(*cfg));
  skywatch3::AgentPluginsResponse resp;
  const auto status = skywatch3::HeartBeater::NewStub(conn->channel)->MinePlugins(&ctx, req, &resp);
  if (!status.ok()) {
    const std::string err = statusText(status);
    log::ERRORF("[grpc][MinePlugins] get response from hbs %s failed: %s", conn->addr, err);
    return common::Status::Error(err);
  }
  PluginsAnswer answer;
  answer.Items.reserve(static_cast<size_t>(resp.items_size()));
  for (const auto& i : resp.items()) {
    // Filled by position: the values must stay in the order of model::PluginItem's fields, since a
    // swap of two fields of the same type would still compile.
    answer.Items.push_back({i.id(), i.frequency(), i.scriptname(), i.scriptmd5(), i.metricname(), i.reporttype(),
                            i.modifytime(), i.scripttimeout()});
  }
  // Copied out of the response, which is destroyed on return.
  answer.Processes.assign(resp.processes().begin(), resp.processes().end());
  answer.Ports.assign(resp.ports().begin(), resp.ports().end());
  // Logs the sizes of the three lists, not their content.
  log::INFOF("[grpc][MinePlugins] response from hbs %s, session: %s, items: %d, processes: %d, ports: %d", conn->addr,
             resp.sessionid(), resp.items_size(), resp.processes_size(), resp.ports_size());
  return answer;
}

common::Result<std::shared_ptr<const skywatch3::KernelLogConfResponse>> KernelLogConf() {
  auto conn = TakeHbsConn("KernelLogConf");
  if (!conn) return common::Status::Error(conn.error());
  const auto cfg = config::Config();
  skywatch3::KernelLogConfRequest req;
  req.set_ip(cfg->ip);
  req.set_sessionid(NewSessionId());
  req.set_timestamp(common::UnixSeconds());
  log::DEBUGF("[grpc][KernelLogConf] request to hbs %s, session: %s", conn->addr, req.sessionid());

  ::grpc::ClientContext ctx;
  SetDeadline(&ctx, config::HeartbeatTimeout(*cfg));
  // Allocated on the heap so that the whole response can be handed to the caller without a copy,
  // while the header gets by with a forward declaration.
  auto resp = std::make_shared<skywatch3::KernelLogConfResponse>();
  const auto status = skywatch3::HeartBeater::NewStub(conn->channel)->KernelLogConf(&ctx, req, resp.get());
  if (!status.ok()) {
    const std::string err = statusText(status);
    log::ERRORF("[grpc][KernelLogConf] get response from hbs %s failed: %s", conn->addr, err);
    return common::Status::Error(err);
  }
  // Has to come before the return below, which moves resp away.
  log::INFOF("[grpc][KernelLogConf] response from hbs %s, session: %s, rules: %d", conn->addr, resp->sessionid(),
             resp->klogconfs_size());
  // From here on the response is shared as const, so holders can read it from several places but
  // not change it.
  return std::shared_ptr<const skywatch3::KernelLogConfResponse>(std::move(resp));
}

}  // namespace agent::grpc
