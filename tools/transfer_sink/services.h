// The Transfer and HeartBeater services the agent calls.
#pragma once

#include "answers.h"
#include "sink.h"
#include "skywatch3.grpc.pb.h"

namespace tools::transfer_sink {

// gRPC's synchronous server can run these handlers at the same time on different threads, so what
// they share must guard itself, as Sink does for its call count and its output file.
class TransferService final : public skywatch3::Transfer::Service {
 public:
  explicit TransferService(Sink& sink) : sink_(sink) {}

  grpc::Status Update(grpc::ServerContext*, const skywatch3::TransferRequest* req,
                      skywatch3::TransferResponse* resp) override;
  grpc::Status StringUpdate(grpc::ServerContext*, const skywatch3::TransferStringRequest* req,
                            skywatch3::TransferStringResponse* resp) override;

 private:
  // Borrowed, not owned: the Sink must outlive this service and its last running call.
  Sink& sink_;
};

// Handing one Sink to both services gives them one call counter, so calls passing through Admit
// use up fail_first together, whichever service they reach.
class HeartBeaterService final : public skywatch3::HeartBeater::Service {
 public:
  HeartBeaterService(Sink& sink, Answers& answers) : sink_(sink), answers_(answers) {}

  grpc::Status MinePlugins(grpc::ServerContext*, const skywatch3::AgentHeartbeatRequest* req,
                           skywatch3::AgentPluginsResponse* resp) override;
  grpc::Status KernelLogConf(grpc::ServerContext*, const skywatch3::KernelLogConfRequest* req,
                             skywatch3::KernelLogConfResponse* resp) override;
  grpc::Status HeartbeatAlive(grpc::ServerContext*, const skywatch3::HeartbeatAliveRequest* req,
                              skywatch3::HeartbeatAliveResponse* resp) override;

 private:
  Sink& sink_;
  // Borrowed like sink_, with the same lifetime rule.
  Answers& answers_;
};

}  // namespace tools::transfer_sink
