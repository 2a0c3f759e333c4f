/*
 * Answers the agent's gRPC calls and leaves a record of each. Every handler first asks the Sink's
 * Admit for a status, then builds a JSON line and passes it to Record with that status, so refused
 * calls are recorded too. Update and StringUpdate differ only in how they list their values and
 * share Answer for the rest. The heartbeat handlers do their own recording, and two of them take
 * their reply from Answers.
 */
#include "services.h"

#include <chrono>
#include <ctime>

namespace tools::transfer_sink {

namespace {

// Uses the steady clock, so a change of the wall clock cannot distort the latency; fractions of a
// millisecond are dropped.
int64_t MsSince(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
}

template <typename Req>
std::string Summary(const char* method, const Req& req) {
  std::string s = std::string(method) + " ip=" + req.ip() + " session=" + req.sessionid() +
                  " values=" + std::to_string(req.metricvalues_size());
  // The first metric is named only if there is one, because metricvalues(0) requires an element.
  if (req.metricvalues_size() > 0) s += " first=" + req.metricvalues(0).metric();
  return s;
}

// Hashes the identity fields but not the value itself, so a resend with the same endpoint, metric,
// tags and timestamp counts as a duplicate. The byte count is the size of the serialized message,
// without any transport overhead.
template <typename Req>
void Count(Sink& sink, const Req& req) {
  std::vector<uint64_t> hashes;
  hashes.reserve(static_cast<std::size_t>(req.metricvalues_size()));
  for (const auto& v : req.metricvalues())
    hashes.push_back(ValueHash(v.endpoint(), v.metric(), v.tags(), v.timestamp()));
  sink.counting().Accepted(req.ip(), req.ByteSizeLong(), hashes);
}

// Shared by both transfer calls, whose request types offer the same accessors. The caller supplies
// the values already turned into JSON, since their fields differ.
template <typename Req, typename Resp>
grpc::Status Answer(Sink& sink, const char* method, const Req& req, Resp* resp, nlohmann::json values) {
  // Taken before Admit, so the reported latency includes the time spent there.
  auto t0 = std::chrono::steady_clock::now();
  grpc::Status st = sink.Admit();
  // Runs before the reply is returned, which keeps the promise that acknowledged hashes are
  // already in the file. Refused requests are left out, so their later resend is not taken for a
  // duplicate.
  if (st.ok()) Count(sink, req);
  // The access token is deliberately left out of the file.
  nlohmann::json line = {{"method", method},
                         {"ip", req.ip()},
                         {"session_id", req.sessionid()},
                         {"token_len", req.token().size()},
                         {"values", std::move(values)}};
  sink.Record(Summary(method, req), st, std::move(line));
  // Comes after Record so that the refusal is logged, and before the reply fields are filled in.
  if (!st.ok()) return st;
  resp->set_total(req.metricvalues_size());
  resp->set_invalid(0);
  resp->set_latency(MsSince(t0));
  resp->set_message("ok");
  resp->set_sessionid(req.sessionid());
  return grpc::Status::OK;
}

}  // namespace

grpc::Status TransferService::Update(grpc::ServerContext*, const skywatch3::TransferRequest* req,
                                     skywatch3::TransferResponse* resp) {
  // Starts as an explicit array so that a request without values is recorded as [] and not as
  // null.
  auto values = nlohmann::json::array();
  for (const auto& v : req->metricvalues()) {
    // Every inner pair begins with a string, so the JSON library builds one object per value from
    // this list.
    values.push_back({{"Metric", v.metric()},
                      {"Endpoint", v.endpoint()},
                      {"Tags", v.tags()},
                      {"Value", v.value()},
                      {"Timestamp", v.timestamp()},
                      {"MetricType", v.metrictype()},
                      {"Frequency", v.frequency()}});
  }
  return Answer(sink_, "Update", *req, resp, std::move(values));
}

grpc::Status TransferService::StringUpdate(grpc::ServerContext*, const skywatch3::TransferStringRequest* req,
                                           skywatch3::TransferStringResponse* resp) {
  // The objects have five keys here; MetricType and Frequency appear only in the lines of Update.
  auto values = nlohmann::json::array();
  for (const auto& v : req->metricvalues()) {
    values.push_back({{"Metric", v.metric()},
                      {"Endpoint", v.endpoint()},
                      {"Tags", v.tags()},
                      {"Value", v.value()},
                      {"Timestamp", v.timestamp()}});
  }
  return Answer(sink_, "StringUpdate", *req, resp, std::move(values));
}

grpc::Status HeartBeaterService::MinePlugins(grpc::ServerContext*, const skywatch3::AgentHeartbeatRequest* req,
                                             skywatch3::AgentPluginsResponse* resp) {
  // Only the returned status carries a refusal here: the reply is filled in either way, and the
  // recorded item count is that of the current answers.
  grpc::Status st = sink_.Admit();
  *resp = answers_.Plugins();
  // Must follow the assignment above, which replaces the whole message, session id included.
  resp->set_sessionid(req->sessionid());
  nlohmann::json line = {{"method", "MinePlugins"},
                         {"ip", req->ip()},
                         {"session_id", req->sessionid()},
                         {"AgentVersion", req->agentversion()},
                         {"items", resp->items_size()}};
  sink_.Record("MinePlugins ip=" + req->ip() + " session=" + req->sessionid() + " version=" + req->agentversion() +
                   " items=" + std::to_string(resp->items_size()),
               st, std::move(line));
  return st;
}

grpc::Status HeartBeaterService::KernelLogConf(grpc::ServerContext*, const skywatch3::KernelLogConfRequest* req,
                                               skywatch3::KernelLogConfResponse* resp) {
  grpc::Status st = sink_.Admit();
  *resp = answers_.Rules();
  // Set after the copy for the same reason as in MinePlugins: the rules message overwrites every
  // field.
  resp->set_sessionid(req->sessionid());
  nlohmann::json line = {{"method", "KernelLogConf"},
                         {"ip", req->ip()},
                         {"session_id", req->sessionid()},
                         {"TimeStamp", req->timestamp()},
                         {"rules", resp->klogconfs_size()}};
  sink_.Record("KernelLogConf ip=" + req->ip() + " session=" + req->sessionid() +
                   " rules=" + std::to_string(resp->klogconfs_size()),
               st, std::move(line));
  return st;
}

grpc::Status HeartBeaterService::HeartbeatAlive(grpc::ServerContext*, const skywatch3::HeartbeatAliveRequest* req,
                                                skywatch3::HeartbeatAliveResponse* resp) {
  grpc::Status st = sink_.Admit();
  // An admitted heartbeat counts as one request with its bytes and no values, so it raises the
  // requests column but not the values column. It can also be the call that first notes an agent's
  // address.
  if (st.ok()) sink_.counting().Accepted(req->ip(), req->ByteSizeLong(), {});
  nlohmann::json line = {{"method", "HeartbeatAlive"},
                         {"ip", req->ip()},
                         {"session_id", req->sessionid()},
                         {"TimeStamp", req->timestamp()},
                         {"Count", req->count()}};
  sink_.Record(
      "HeartbeatAlive ip=" + req->ip() + " session=" + req->sessionid() + " count=" + std::to_string(req->count()), st,
      std::move(line));
  // A refused heartbeat has been recorded by now and leaves without a filled reply.
  if (!st.ok()) return st;
  resp->set_ip(req->ip());
  resp->set_count(req->count());
  // The sink's own clock in whole seconds, not the timestamp the agent sent.
  resp->set_timestamp(static_cast<int64_t>(std::time(nullptr)));
  return grpc::Status::OK;
}

}  // namespace tools::transfer_sink
