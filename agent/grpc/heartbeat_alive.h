// One alive signal to the heartbeat server the hash ring assigns to this host.
#pragma once

#include <cstdint>
#include <string>

#include "common/base/result.h"

namespace agent::grpc {

struct HeartbeatAliveReply {
  std::string Ip;
  int64_t Count = 0;
  int64_t TimeStamp = 0;
};

common::Result<HeartbeatAliveReply> MineHeartbeatAlive(int64_t count);

}  // namespace agent::grpc
