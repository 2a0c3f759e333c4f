// A heartbeat-tier connection for one call: the server the hash ring assigns
// to this host, taken from the heartbeat pool and given back when done.
#pragma once

#include <memory>
#include <string>

#include "agent/grpc/grpc_cache.h"
#include "common/base/result.h"

namespace agent::grpc {

struct HbsConn {
  std::string addr;
  std::shared_ptr<::grpc::Channel> channel;
  std::unique_ptr<ConnLease> lease;  // gives the connection back
};

// Takes the connection; a newly dialled one is counted as the heartbeat counts
// its own. `call` names the caller in the error line.
common::Result<HbsConn> TakeHbsConn(const std::string& call);

}  // namespace agent::grpc
